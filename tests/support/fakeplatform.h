#pragma once
// Test double of the platform layer: scripted answers, recorded requests.
// Unscripted message boxes answer Ok (or Cancel where Ok is not offered);
// unscripted file dialogs answer "cancelled".

#include "platform/platform.h"

#include <QList>
#include <QQueue>
#include <functional>

namespace holvar::test {

class FakePlatform final : public Platform {
public:
    struct Started {
        QString program;
        QStringList arguments;
        QString workingDirectory;
    };

    // Scripted answers, taken in order.
    QQueue<MsgResult> messageAnswers;
    QQueue<QString> fileAnswers;                 // empty string = Cancel
    QQueue<std::optional<QColor>> colorAnswers;
    QQueue<std::optional<QFont>> fontAnswers;
    bool startSucceeds = true;
    // Runs while a message box "is up", e.g. to press Cancel in a window.
    std::function<void(const MessageRequest &)> onMessage;

    // What was shown or done.
    QList<MessageRequest> messages;
    QList<QPointer<QWidget>> messageOwners;   // dialogParent() at each message
    QList<FileRequest> fileRequests;
    QList<QPointer<QWidget>> fileOwners;
    QList<Started> started;
    QList<Started> ran;                       // runProgram: run for real (startProcess)
    QString clipboard;

    MsgResult messageBox(const MessageRequest &request) override;
    QString chooseFile(const FileRequest &request) override;
    std::optional<QColor> chooseColor(const QColor &initial) override;
    std::optional<QFont> chooseFont(const QFont &initial) override;
    void setClipboardText(const QString &text) override { clipboard = text; }
    QString clipboardText() override { return clipboard; }
    bool startProgram(const QString &program, const QStringList &arguments,
                      const QString &workingDirectory) override;
    std::unique_ptr<RunningProgram> runProgram(const QString &program, const QStringList &arguments,
                                               const QString &workingDirectory) override
    {
        ran.append({program, arguments, workingDirectory});
        return startProcess(program, arguments, workingDirectory);
    }

    QStringList messageTexts() const;
};

} // namespace holvar::test
