#include "serial/portholder.h"

#include "platform/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace holvar {

namespace {

// The name Qt's serial port gives its lock file: the device's path without
// "/dev/", each "/" turned into "_".
QString lockName(const QString &path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

bool running(qint64 pid) { return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

// The lock file's first line is the owner's process id, as a plain number
// (Qt) or padded to ten places (the older UUCP style).
std::optional<PortHolder> fromLockFiles(const QStringList &paths)
{
    for (const char *dir : {"/run/lock", "/var/lock"}) {
        for (const QString &path : paths) {
            QFile lock(QDir(QString::fromLatin1(dir)).filePath(lockName(path)));
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            bool ok = false;
            const qint64 pid = lock.readLine(64).trimmed().toLongLong(&ok);
            // A lock left by a process that has ended holds nothing.
            if (ok && running(pid))
                return PortHolder{pid, programOf(pid)};
        }
    }
    return std::nullopt;
}

// Another of the processes /proc lets us look into with the device open.
std::optional<PortHolder> fromOpenFiles(const QString &device)
{
    const qint64 self = ::getpid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == device)
                return PortHolder{pid, programOf(pid)};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PortHolder> findPortHolder(const QString &devicePath)
{
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty())
        return std::nullopt;   // no such device: nobody holds it
    QStringList names{devicePath};
    if (device != devicePath)
        names << device;
    if (auto holder = fromLockFiles(names))
        return holder;
    // A process holding the device says nothing when we may not open it
    // anyway: then the permission is what stands in the way.
    if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0)
        return std::nullopt;
    return fromOpenFiles(device);
}

QString portInUseText(const QString &devicePath, const PortHolder &holder)
{
    const QString program = holder.program.isEmpty() ? QStringLiteral("unknown") : holder.program;
    return QString(messages::kPortInUse).arg(devicePath, program, QString::number(holder.pid));
}

} // namespace holvar
