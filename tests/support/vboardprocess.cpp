#include "vboardprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace holvar::test {

VBoardProcess::VBoardProcess()
{
    QDir(m_dir.path()).mkdir(QStringLiteral("state"));
    // A test that aborts (a time-out, a crash) runs no destructor: the board
    // then ends with it instead of waiting on its standard input for ever.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

VBoardProcess::~VBoardProcess()
{
    if (isRunning())
        stop(5000);
}

bool VBoardProcess::writeStateFile(const QString &name, const QByteArray &bytes)
{
    QFile f(QDir(stateDir()).filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void VBoardProcess::setCode(const QByteArray &bytes) { writeStateFile(QStringLiteral("code.bin"), bytes); }
void VBoardProcess::setEeprom(const QByteArray &bytes) { writeStateFile(QStringLiteral("eeprom.bin"), bytes); }
void VBoardProcess::setConfig(quint8 value)
{
    writeStateFile(QStringLiteral("config.bin"), QByteArray(1, char(value)));
}

bool VBoardProcess::start(Mode mode, const QStringList &extraArgs, bool fast)
{
    const QString program = qEnvironmentVariable("HOLVAR_BIN_DIR") + QStringLiteral("/hc11-vboard");
    QStringList args{QStringLiteral("--link"), linkPath(), QStringLiteral("--state"), stateDir(),
                     QStringLiteral("--mode"), mode == Mode::Boot ? QStringLiteral("boot") : QStringLiteral("run")};
    if (!m_chip.isEmpty())
        args << QStringLiteral("--chip") << m_chip;
    // Below the 1 s the patient programs wait after a download, well above
    // a busy machine's gaps between bytes.
    if (fast)
        args << QStringLiteral("--fast") << QStringLiteral("--boot-idle") << QStringLiteral("500");
    args << extraArgs;
    m_out.clear();
    m_err.clear();
    m_lines.clear();
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000))
        return false;
    return !waitForLine(QStringLiteral("ready")).isEmpty() && QFile::exists(linkPath());
}

bool VBoardProcess::command(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    return isRunning() && m_process.write(bytes) == bytes.size() && m_process.waitForBytesWritten(5000);
}

void VBoardProcess::takeOutput()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
    qsizetype nl;
    while ((nl = m_out.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_out.left(nl));
        m_out.remove(0, nl + 1);
    }
}

QString VBoardProcess::waitForLine(const QString &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        takeOutput();
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(prefix)) {
                const QString line = m_lines[i];
                m_lines.remove(0, i + 1);
                return line;
            }
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // Wait in an event loop: the test's own serial port keeps working.
        QEventLoop loop;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(qMax<qint64>(1, deadline.remainingTime())), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool VBoardProcess::dump()
{
    return command(QStringLiteral("dump")) && waitForLine(QStringLiteral("dump")) == QLatin1String("dumped");
}

bool VBoardProcess::settle(int timeoutMs)
{
    return command(QStringLiteral("settle")) && !waitForLine(QStringLiteral("settled"), timeoutMs).isEmpty();
}

QByteArray VBoardProcess::stateFile(const QString &name)
{
    if (isRunning() && !dump())
        return {};
    QFile f(QDir(stateDir()).filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray VBoardProcess::codeMemory() { return stateFile(QStringLiteral("code.bin")); }
QByteArray VBoardProcess::eeprom() { return stateFile(QStringLiteral("eeprom.bin")); }
int VBoardProcess::config()
{
    const QByteArray b = stateFile(QStringLiteral("config.bin"));
    return b.size() == 1 ? quint8(b[0]) : -1;
}

QMap<QString, quint64> VBoardProcess::stats()
{
    QMap<QString, quint64> result;
    if (!command(QStringLiteral("stats")))
        return result;
    const QString line = waitForLine(QStringLiteral("stats "));
    for (const QString &pair : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            result.insert(pair.left(eq), pair.mid(eq + 1).toULongLong());
    }
    return result;
}

quint64 VBoardProcess::bytesFromPc()
{
    if (!command(QStringLiteral("status")))
        return ~0ull;
    const QString line = waitForLine(QStringLiteral("status "));
    for (const QString &pair : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (pair.startsWith(QLatin1String("to_board=")))
            return pair.mid(9).toULongLong();
    return ~0ull;
}

bool VBoardProcess::failRomPage(std::optional<quint16> address)
{
    const QString arg = address ? QString::number(*address, 16) : QStringLiteral("off");
    if (!command(QStringLiteral("romfail ") + arg))
        return false;
    const QString reply = waitForLine(QStringLiteral("romfail"));
    return !reply.isEmpty() && reply != QLatin1String("romfail failed");
}

bool VBoardProcess::set(const QString &line)
{
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    if (!command(line))
        return false;
    const QString reply = waitForLine(word + QLatin1Char(' '));
    return !reply.isEmpty() && reply != word + QStringLiteral(" failed");
}

QByteArray VBoardProcess::peek(quint16 address, int count)
{
    const QString head = QStringLiteral("peek %1 ").arg(QString::number(address, 16).rightJustified(4, QLatin1Char('0')).toUpper());
    if (!command(QStringLiteral("peek %1 %2").arg(address, 0, 16).arg(count)))
        return {};
    const QString reply = waitForLine(QStringLiteral("peek "));
    if (!reply.startsWith(head) || reply.size() != head.size() + 2 * count)
        return {};
    return QByteArray::fromHex(reply.mid(head.size()).toLatin1());
}

bool VBoardProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return true;
    command(QStringLiteral("quit"));
    if (m_process.waitForFinished(timeoutMs)) {
        takeOutput();
        return true;
    }
    m_process.kill();
    m_process.waitForFinished(2000);
    return false;
}

QString VBoardProcess::errorOutput()
{
    takeOutput();
    return QString::fromUtf8(m_err);
}

} // namespace holvar::test
