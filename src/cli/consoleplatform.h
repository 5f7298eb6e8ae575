#pragma once
// The platform for a program without windows. Notices the board code shows
// (a time-out, a lost port) are kept for the one failure line the command
// prints; the reset prompt is asked on the terminal, or answered at once with
// --yes; there are no file, colour or font dialogs and no clipboard.

#include "platform/platform.h"

#include <QStringList>
#include <cstdio>

namespace holvar::cli {

class ConsolePlatform final : public Platform {
public:
    // in, err: where the prompt reads its answer and writes its question.
    ConsolePlatform(bool assumeYes, std::FILE *in = stdin, std::FILE *err = stderr);

    MsgResult messageBox(const MessageRequest &request) override;
    QString chooseFile(const FileRequest &) override { return {}; }
    std::optional<QColor> chooseColor(const QColor &) override { return std::nullopt; }
    std::optional<QFont> chooseFont(const QFont &) override { return std::nullopt; }
    void setClipboardText(const QString &) override {}
    QString clipboardText() override { return {}; }
    bool startProgram(const QString &, const QStringList &, const QString &) override { return false; }

    // Where answers are read from from now on.
    void setInput(std::FILE *in) { m_in = in; }
    // Said before the next question (which of two resets it is, say).
    void setQuestionNote(const QString &note) { m_questionNote = note; }

    // Notices so far, each on one line.
    const QStringList &notices() const { return m_notices; }
    // Set when a question was asked and declined (or the input ended).
    bool declined() const { return m_declined; }

private:
    bool askOnTerminal(const QString &question);

    bool m_assumeYes;
    std::FILE *m_in;
    std::FILE *m_err;
    QStringList m_notices;
    QString m_questionNote;
    bool m_declined = false;
};

} // namespace holvar::cli
