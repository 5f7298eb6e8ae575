#pragma once
// The serial devices present on this machine, for the Options dialog's
// device list: USB adapters (ttyUSB, ttyACM) and on-board ports (ttyS) that
// really exist, a USB adapter under its stable /dev/serial/by-id name when
// it has one.

#include <QList>
#include <QString>
#include <functional>

namespace holvar {

struct SerialDevice {
    QString path;          // what the user gets: the by-id name when there is one
    QString node;          // the device node it stands for (/dev/ttyUSB0)
    QString description;   // the adapter's own words, may be empty
    friend bool operator==(const SerialDevice &, const SerialDevice &) = default;
};

// What the system reports: a device node and its description.
struct PortReport {
    QString node;
    QString description;
};

using DeviceLister = std::function<QList<SerialDevice>()>;

// Keeps the reported nodes whose name is ttyUSB*, ttyACM* or ttyS* and that
// exist, sorted by node; a node some link in byIdFolder resolves to takes
// that link as its path.
QList<SerialDevice> serialDevicesFrom(const QList<PortReport> &reports, const QString &byIdFolder);

// The devices present now (QSerialPortInfo and /dev/serial/by-id).
QList<SerialDevice> presentSerialDevices();

} // namespace holvar
