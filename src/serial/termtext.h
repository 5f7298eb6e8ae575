#pragma once
// The terminal's text rules without a widget. The text is kept as the user
// sees it in a saved file: CR LF line breaks, each break two characters.
// A text widget stores a break as one character, so the edit is also
// translated into widget positions (a CR LF pair, a lone CR and a lone LF
// each render as one line break).

#include <QString>
#include <QStringView>

namespace holvar {

inline constexpr qsizetype kTermTrimAt = 8192;     // a text this long loses ...
inline constexpr qsizetype kTermTrimCount = 4096;  // ... this many leading characters

// What one received burst does to a text of a given length.
struct TermUpdate {
    qsizetype trim = 0;    // characters removed from the start
    qsizetype erase = 0;   // characters then removed from the end (backspaces)
    QString append;        // text then added at the end
};

TermUpdate planTermText(qsizetype length, QString S);
void applyTermUpdate(QString &text, const TermUpdate &update);

// The same edit in the widget's characters, given the text before it.
struct TermWidgetEdit {
    qsizetype frontRemove = 0;   // widget characters removed at the start
    qsizetype tailRemove = 0;    // then removed at the end
    QString tailInsert;          // then inserted at the end (CR LF form)
};

TermWidgetEdit mapToWidget(const QString &before, const TermUpdate &update);
// Widget characters the text renders to.
qsizetype renderedLength(QStringView text);
// The widget's plain text for a text ('\n' for every line break).
QString renderedText(QStringView text);
// Widget plain text back to the terminal's text.
QString fromWidgetText(QString plain);

// Single-byte form for the port and for files: characters above 255 go out as '?'.
QByteArray toSingleByte(QStringView text);

} // namespace holvar
