#pragma once
// The one door to the desktop: every message box, file dialog, colour and
// font dialog, clipboard access and program start goes through Platform, so
// tests can swap in FakePlatform (tests/support) and script the answers.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

namespace holvar {

// Application title: names the settings store and titles every message box
// that gives no title of its own.
inline const QString kAppTitle = QStringLiteral("Holvar");

enum class MsgIcon { None, Information, Question, Exclamation, Critical };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageRequest {
    QString text;
    QString title = kAppTitle;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

struct FileRequest {
    QString title;
    QString filter;      // "Text (*.TXT)|*.txt|All Files (*.*)|*.*" style pairs
    bool forSaving = false;
    QString folder;      // where the dialog starts; empty: its own choice
};

// A program run for what it prints (the assembler script): no window of its
// own, standard output and error in one stream. Whoever runs it waits for
// finished() on the event loop. stop() asks it and whatever it started to
// end (SIGTERM); one still running when this goes is killed.
class RunningProgram {
public:
    virtual ~RunningProgram() = default;
    virtual bool finished() const = 0;   // ended, or never started
    virtual int exitStatus() const = 0;  // -1: crashed, stopped or never started
    virtual QByteArray output() const = 0;   // everything printed so far
    virtual QString errorString() const = 0;
    virtual void stop() = 0;
};

// A RunningProgram on a real process, in a process group of its own.
std::unique_ptr<RunningProgram> startProcess(const QString &program, const QStringList &arguments,
                                             const QString &workingDirectory);

class Platform {
public:
    virtual ~Platform() = default;
    virtual MsgResult messageBox(const MessageRequest &request) = 0;
    // The reset prompt every board operation starts with (OK to begin,
    // Cancel): a prompt of its own kind, which a platform without windows
    // words for its terminal. Here the message box.
    virtual MsgResult askReset(const MessageRequest &prompt) { return messageBox(prompt); }
    // Empty result: the user cancelled. A typed name without an extension
    // gets the one the chosen filter names.
    virtual QString chooseFile(const FileRequest &request) = 0;
    virtual std::optional<QColor> chooseColor(const QColor &initial) = 0;
    virtual std::optional<QFont> chooseFont(const QFont &initial) = 0;
    virtual void setClipboardText(const QString &text) = 0;
    virtual QString clipboardText() = 0;
    // Starts a program detached, with its own window; false when it could not start.
    virtual bool startProgram(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory) = 0;
    // Starts a program whose output the caller reads (startProcess).
    virtual std::unique_ptr<RunningProgram> runProgram(const QString &program, const QStringList &arguments,
                                                       const QString &workingDirectory);

    // Convenience: an OK-only box with the application title.
    MsgResult message(const QString &text, MsgIcon icon = MsgIcon::None)
    {
        return messageBox({text, kAppTitle, icon, MsgButtons::Ok});
    }

    // The window dialogs belong to and open centred over: the main window,
    // or the window whose own command runs (DialogsOver).
    QWidget *dialogParent() const { return m_over ? m_over.data() : m_parent.data(); }
    QWidget *mainDialogParent() const { return m_parent; }
    void setDialogParent(QWidget *parent) { m_parent = parent; }

private:
    friend class DialogsOver;
    QPointer<QWidget> m_parent;
    QPointer<QWidget> m_over;
};

// While it lives, dialogs open over `window` (none: as before); the window
// that was in force before comes back after.
class DialogsOver {
public:
    DialogsOver(Platform &platform, QWidget *window) : m_platform(platform), m_before(platform.m_over)
    {
        if (window)
            platform.m_over = window;
    }
    ~DialogsOver() { m_platform.m_over = m_before; }
    DialogsOver(const DialogsOver &) = delete;
    DialogsOver &operator=(const DialogsOver &) = delete;

private:
    Platform &m_platform;
    QPointer<QWidget> m_before;
};

// Real dialogs, clipboard and processes.
class QtPlatform final : public Platform {
public:
    explicit QtPlatform(QWidget *dialogParent = nullptr) { setDialogParent(dialogParent); }

    MsgResult messageBox(const MessageRequest &request) override;
    QString chooseFile(const FileRequest &request) override;
    std::optional<QColor> chooseColor(const QColor &initial) override;
    std::optional<QFont> chooseFont(const QFont &initial) override;
    void setClipboardText(const QString &text) override;
    QString clipboardText() override;
    bool startProgram(const QString &program, const QStringList &arguments,
                      const QString &workingDirectory) override;
};

// "Text (*.TXT)|*.txt|All Files (*.*)|*.*" -> "Text (*.TXT) (*.txt);;All Files (*.*) (*)"
QString qtFileFilter(const QString &pairs);
// The extension a name filter of qtFileFilter's names first, without the
// dot: "txt" for "Text (*.TXT) (*.txt)"; empty for one that takes any name.
QString filterExtension(const QString &nameFilter);

} // namespace holvar
