#include "shell/editorcommand.h"

#include "platform/platform.h"
#include "state/appcontext.h"

#include <QFileInfo>
#include <QProcess>

namespace holvar {

namespace {

const QString kFile = QStringLiteral("{file}");
const QString kLine = QStringLiteral("{line}");

struct KnownEditor {
    const char *name;
    const char *place;   // the words after the program
    bool inTerminal;     // needs a terminal window to show in
};

// Editors whose way of taking a line is not "+LINE FILE", and those that
// only run inside a terminal.
const KnownEditor kEditors[] = {
    {"code", "-g {file}:{line}", false},   {"codium", "-g {file}:{line}", false},
    {"kate", "-l {line} {file}", false},   {"kwrite", "-l {line} {file}", false},
    {"subl", "{file}:{line}", false},      {"vi", "+{line} {file}", true},
    {"vim", "+{line} {file}", true},       {"nvim", "+{line} {file}", true},
    {"nano", "+{line} {file}", true},      {"micro", "+{line} {file}", true},
    {"joe", "+{line} {file}", true},       {"jed", "+{line} {file}", true},
    {"ne", "+{line} {file}", true},        {"mcedit", "+{line} {file}", true},
};

} // namespace

QString defaultEditorCommand(const QProcessEnvironment &env)
{
    QString editor = env.value(QStringLiteral("VISUAL")).trimmed();
    if (editor.isEmpty())
        editor = env.value(QStringLiteral("EDITOR")).trimmed();
    const QStringList words = QProcess::splitCommand(editor);
    if (words.isEmpty())
        return QStringLiteral("xdg-open {file}");
    const QString name = QFileInfo(words.first()).fileName();
    for (const KnownEditor &e : kEditors) {
        if (name != QLatin1String(e.name))
            continue;
        const QString command = editor + QLatin1Char(' ') + QLatin1String(e.place);
        return e.inTerminal ? QStringLiteral("x-terminal-emulator -e ") + command : command;
    }
    return editor + QStringLiteral(" +{line} {file}");
}

QStringList editorArguments(const QString &command, const QString &file, int line)
{
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty())
        return {};
    if (!command.contains(kFile))
        words << kFile;
    const QString lineText = QString::number(std::max(line, 1));
    // One pass over each word: a file name holding "{line}" stays as it is.
    for (QString &word : words) {
        QString out;
        for (qsizetype i = 0; i < word.size();) {
            if (word.mid(i, kFile.size()) == kFile) {
                out += file;
                i += kFile.size();
            } else if (word.mid(i, kLine.size()) == kLine) {
                out += lineText;
                i += kLine.size();
            } else {
                out += word[i++];
            }
        }
        word = out;
    }
    return words;
}

void openInEditor(AppContext &ctx, const QString &file, int line)
{
    const QString command =
        ctx.settings.EditorCommand.isEmpty() ? defaultEditorCommand() : ctx.settings.EditorCommand;
    const QStringList words = editorArguments(command, file, line);
    if (words.isEmpty()) {
        ctx.platform.message(QStringLiteral("The editor command \"%1\" is no command line. Set one in "
                                            "Edit > Options: Editor command.")
                                 .arg(command),
                             MsgIcon::Exclamation);
        return;
    }
    if (!ctx.platform.startProgram(words.first(), words.mid(1), QFileInfo(file).absolutePath()))
        ctx.platform.message(QStringLiteral("The editor %1 could not be started (editor command \"%2\"). Set "
                                            "another in Edit > Options: Editor command.")
                                 .arg(words.first(), command),
                             MsgIcon::Exclamation);
}

} // namespace holvar
