#pragma once
// The user's editor for a message's row: a command line with {file} and
// {line}, as Options > Editor command holds it ("vim +{line} {file}",
// "code -g {file}:{line}"). The line is split into words first and the
// place put into each word after, so a file name stays one argument whatever
// it holds, and no shell ever reads it.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace holvar {

struct AppContext;

// The command when Options holds none: $VISUAL, else $EDITOR, with the line
// syntax of the editor it names (a terminal editor in a terminal window);
// else the desktop's opener, which takes no line.
QString defaultEditorCommand(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The program and its arguments; empty when the command has no words or
// unbalanced quotes.
QStringList editorArguments(const QString &command, const QString &file, int line);

// Opens `file` at `line` with the editor command of the settings (or the
// default), through the platform; a command that cannot start is told in
// a message naming it.
void openInEditor(AppContext &ctx, const QString &file, int line);

} // namespace holvar
