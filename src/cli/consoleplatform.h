#pragma once
// The platform for a program without windows. Notices the board code shows
// (a time-out, a lost port) go nowhere: the board results carry them to the
// one failure line the command prints. Questions and the reset prompt are
// asked on the terminal, or answered at once with --yes; there are no file,
// colour or font dialogs and no clipboard.

#include "platform/platform.h"

#include <cstdio>

namespace holvar::cli {

class ConsolePlatform final : public Platform {
public:
    // in, err: where the prompt reads its answer and writes its question.
    ConsolePlatform(bool assumeYes, std::FILE *in = stdin, std::FILE *err = stderr);

    MsgResult messageBox(const MessageRequest &request) override;
    MsgResult askReset(const MessageRequest &prompt) override;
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

private:
    MsgResult ask(const MessageRequest &question, const QString &text);
    bool askOnTerminal(const QString &question);

    bool m_assumeYes;
    std::FILE *m_in;
    std::FILE *m_err;
    QString m_questionNote;
};

} // namespace holvar::cli
