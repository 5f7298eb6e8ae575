#pragma once
// Who holds a serial device that could not be opened. Qt's serial port, like
// most terminal programs, leaves a lock file LCK..NAME in /var/lock or
// /run/lock holding the owner's process id; the program's name is then in
// /proc/PID/comm. A device opened under another name (a link under
// /dev/serial/by-id, say) has another lock file, so failing that a process
// with the device open is looked for in /proc.

#include <QString>
#include <optional>

namespace holvar {

struct PortHolder {
    qint64 pid = 0;
    QString program;   // empty where /proc does not tell
};

// Nothing when no holder can be found.
std::optional<PortHolder> findPortHolder(const QString &devicePath);

// "DEVICE is in use by another program: NAME (process PID)."
QString portInUseText(const QString &devicePath, const PortHolder &holder);

} // namespace holvar
