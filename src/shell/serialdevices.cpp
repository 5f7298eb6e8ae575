#include "shell/serialdevices.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <algorithm>

namespace holvar {

namespace {

bool isSerialName(const QString &name)
{
    for (const char *prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        const QString p = QString::fromLatin1(prefix);
        if (name.size() > p.size() && name.startsWith(p) && name.at(p.size()).isDigit())
            return true;
    }
    return false;
}

} // namespace

QList<SerialDevice> serialDevicesFrom(const QList<PortReport> &reports, const QString &byIdFolder)
{
    // Canonical node -> stable name.
    QHash<QString, QString> stable;
    const QDir byId(byIdFolder);
    const QFileInfoList links =
        byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !stable.contains(target))
            stable.insert(target, link.absoluteFilePath());
    }

    QList<SerialDevice> out;
    for (const PortReport &r : reports) {
        const QFileInfo node(r.node);
        if (!isSerialName(node.fileName()) || !node.exists())
            continue;
        const QString canonical = node.canonicalFilePath();
        SerialDevice d{stable.value(canonical, r.node), r.node, r.description.trimmed()};
        if (std::none_of(out.cbegin(), out.cend(),
                         [&](const SerialDevice &o) { return o.node == d.node; }))
            out.append(d);
    }
    std::sort(out.begin(), out.end(), [](const SerialDevice &a, const SerialDevice &b) {
        // USB adapters first: they are the usual way to a board today.
        const bool au = !QFileInfo(a.node).fileName().startsWith(QLatin1String("ttyS"));
        const bool bu = !QFileInfo(b.node).fileName().startsWith(QLatin1String("ttyS"));
        if (au != bu)
            return au;
        return QString::compare(a.node, b.node) < 0;
    });
    return out;
}

QList<SerialDevice> presentSerialDevices()
{
    QList<PortReport> reports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        reports.append({info.systemLocation(), info.description()});
    return serialDevicesFrom(reports, QStringLiteral("/dev/serial/by-id"));
}

} // namespace holvar
