#pragma once
// Where each instruction of a built program came from: the line table of
// the linker's output, which the assembler script writes beside the source
// as NAME.lines (the text of `m68hc11-objdump --dwarf=decodedline --wide`).
// Address to source line and back, for the Debug Board window:
//
//     const LineMap map = LineMap::read(QStringLiteral("/src/echo.lines")).value_or(LineMap());
//     map.lineAt(0x8029);                                   // echo.asm, 32
//     map.addressOf({QStringLiteral("/src/echo.asm"), 32}); // 0x8029

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace holvar {

struct SourceLine {
    QString file; // absolute path
    int line = 0; // 1-based
    bool operator==(const SourceLine &) const = default;
};

// A source's lines as they stand, without their ends, read under the bound
// of every text file the program reads; none when it cannot be read.
std::optional<QStringList> readSourceLines(const QString &path);

// Where line `line` (1-based) of a source now is, after it was edited from
// `before` to `after`: moved with the lines inserted or removed above it,
// found again by its text where the edits surround it, else at the same
// place in the edited stretch. 0 when `after` is empty.
int followLine(const QStringList &before, const QStringList &after, int line);

class LineMap {
public:
    // Nothing when the file cannot be read; `error` says why.
    static std::optional<LineMap> read(const QString &path, QString *error = nullptr);
    // File names in the table are taken relative to `folder`.
    static LineMap parse(const QByteArray &text, const QString &folder);

    bool isEmpty() const { return m_rows.isEmpty(); }
    // The line whose code holds `address` (the row at or below it, up to the
    // table's end of sequence).
    std::optional<SourceLine> lineAt(quint16 address) const;
    // True when an instruction of that line starts at `address`.
    bool startsLine(quint16 address) const;
    // The first address of the line's code; nothing when the line made none.
    std::optional<quint16> addressOf(const SourceLine &line) const;
    // Every file that made code, in the order they appear.
    QList<QString> files() const;
    bool operator==(const LineMap &) const = default;

private:
    struct Row {
        quint16 address;
        int file;  // index into m_files
        int line;  // 0: end of a sequence
        bool operator==(const Row &) const = default;
    };
    QList<Row> m_rows; // by address
    QList<QString> m_files;
};

} // namespace holvar
