#include "platform/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QProcess>
#include <csignal>
#include <unistd.h>

namespace holvar {

QString qtFileFilter(const QString &pairs)
{
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return filters.join(QStringLiteral(";;"));
}

namespace {

// A dialog's parent: the window it belongs to while that is shown; a hidden
// one (a command hides the memory buffer window while it works) cannot hold
// a dialog, so the main window does and the dialog is put where that window
// stands.
QWidget *shownParent(const Platform &platform)
{
    QWidget *over = platform.dialogParent();
    if (over && !over->isVisible())
        return platform.mainDialogParent();
    return over;
}

void centreOnHiddenOwner(const Platform &platform, QWidget &dialog)
{
    QWidget *over = platform.dialogParent();
    if (!over || over->isVisible())
        return;   // a shown parent centres its dialogs itself
    dialog.adjustSize();
    QRect place = dialog.frameGeometry();
    place.moveCenter(over->frameGeometry().center());
    dialog.move(place.topLeft());
}

} // namespace

QString filterExtension(const QString &nameFilter)
{
    // The patterns are in the last bracket: a label may hold brackets too.
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = nameFilter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    const QString first = nameFilter.mid(open + 1, close - open - 1)
                              .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                              .value(0);
    if (!first.startsWith(QLatin1String("*.")))
        return {};
    const QString extension = first.mid(2);
    if (extension.isEmpty() || extension.contains(QLatin1Char('*')) || extension.contains(QLatin1Char('?')))
        return {};
    return extension;
}

MsgResult QtPlatform::messageBox(const MessageRequest &request)
{
    QMessageBox box(shownParent(*this));
    box.setWindowTitle(request.title);
    box.setText(request.text);
    switch (request.icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    }
    switch (request.buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    centreOnHiddenOwner(*this, box);
    switch (box.exec()) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return MsgResult::Cancel;
    }
}

QString QtPlatform::chooseFile(const FileRequest &request)
{
    QFileDialog dialog(shownParent(*this), request.title, request.folder, qtFileFilter(request.filter));
    dialog.setAcceptMode(request.forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The dialog adds the extension itself, so its overwrite question asks
    // about the file that will be written.
    const auto follow = [&dialog](const QString &nameFilter) {
        dialog.setDefaultSuffix(filterExtension(nameFilter));
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
    follow(dialog.selectedNameFilter());
    centreOnHiddenOwner(*this, dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<QColor> QtPlatform::chooseColor(const QColor &initial)
{
    const QColor c = QColorDialog::getColor(initial, shownParent(*this));
    if (!c.isValid())
        return std::nullopt;
    return c;
}

std::optional<QFont> QtPlatform::chooseFont(const QFont &initial)
{
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial, shownParent(*this));
    if (!ok)
        return std::nullopt;
    return f;
}

void QtPlatform::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(text);
}

QString QtPlatform::clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

bool QtPlatform::startProgram(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

namespace {

class ProcessRun final : public RunningProgram {
public:
    ProcessRun(const QString &program, const QStringList &arguments, const QString &workingDirectory)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(workingDirectory);
        // A group of its own, so stop() reaches the tools a script started too.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        const auto take = [this] { m_output += m_process.readAll(); };
        QObject::connect(&m_process, &QProcess::readyRead, take);
        QObject::connect(&m_process, &QProcess::finished, take);
        m_process.start(program, arguments);
    }
    ~ProcessRun() override
    {
        // Past its stop: no more asking. QProcess reaps it.
        if (m_process.state() != QProcess::NotRunning && m_process.processId() > 0)
            ::kill(-pid_t(m_process.processId()), SIGKILL);
    }

    bool finished() const override { return m_process.state() == QProcess::NotRunning; }
    int exitStatus() const override
    {
        return finished() && m_process.exitStatus() == QProcess::NormalExit && m_process.error() != QProcess::FailedToStart
            ? m_process.exitCode()
            : -1;
    }
    QByteArray output() const override { return m_output; }
    QString errorString() const override { return m_process.errorString(); }
    void stop() override
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The whole group, so a script can clean up after its tools.
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGTERM);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

std::unique_ptr<RunningProgram> startProcess(const QString &program, const QStringList &arguments,
                                             const QString &workingDirectory)
{
    return std::make_unique<ProcessRun>(program, arguments, workingDirectory);
}

std::unique_ptr<RunningProgram> Platform::runProgram(const QString &program, const QStringList &arguments,
                                                     const QString &workingDirectory)
{
    return startProcess(program, arguments, workingDirectory);
}

} // namespace holvar
