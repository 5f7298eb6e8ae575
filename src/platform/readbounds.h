#pragma once
// How much of a user's file the program reads. Every file read for the user
// (S-records, EEPROM images, a file sent as text, standard input) has a
// bound far above any real file of its kind, so that a FIFO, a device or a
// file of gigabytes picked by mistake ends in one message instead of
// filling the memory. A file is never refused for not being a regular file:
// a FIFO or a device is read under the same bound.

#include <QByteArray>
#include <QString>
#include <cstdint>

class QIODevice;

namespace holvar {

// An S-record file, or a text file sent line by line.
inline constexpr int64_t kTextFileLimit = 64 * 1024 * 1024;
// One line of such a file (an S-record line has at most 514 characters).
inline constexpr int64_t kTextLineLimit = 64 * 1024;
// An EEPROM image: its 512 bytes.
inline constexpr int64_t kEepromFileLimit = 512;

// Which bound a read ran into.
enum class Bound { None, File, Line };

// What went past a bound, naming the file: "x.s19 is longer than 64 MiB,
// the most read of an S-record file", "x.s19: line 3 is longer than 64 KiB,
// the most read of one line". kind: what the file is ("an S-record file").
QString pastBoundText(const QString &fileName, Bound bound, int line, const QString &kind,
                      int64_t fileLimit = kTextFileLimit, int64_t lineLimit = kTextLineLimit);

enum class ReadEnd { End, PastLimit, Failed };
// Appends what device gives until its end, so that bytes holds at most
// limit bytes: it reads one byte more to learn that the input goes on.
// PastLimit: it does (bytes then holds limit + 1); Failed: a read error.
ReadEnd readBounded(QIODevice &device, int64_t limit, QByteArray &bytes);

// A text file's lines, without their ends (CR, CR LF or a lone LF), one at
// a time: a file of any length goes by without being held whole.
class TextLines {
public:
    enum Read { Line, End, PastBound, Failed };

    explicit TextLines(QIODevice &device, int64_t fileLimit = kTextFileLimit,
                       int64_t lineLimit = kTextLineLimit);

    // A last line without an end counts as a line. PastBound: the line, or
    // the file up to its end, is longer than its bound (line is then not
    // whole); Failed: a read error.
    Read next(QByteArray &line);

    Bound bound() const { return m_bound; }
    int lineNumber() const { return m_lineNumber; }   // of the line last read, from 1

private:
    bool take(char &c);

    QIODevice &m_device;
    int64_t m_fileLimit;
    int64_t m_lineLimit;
    int64_t m_taken = 0;
    int m_lineNumber = 0;
    Bound m_bound = Bound::None;
};

} // namespace holvar
