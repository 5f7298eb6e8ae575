/*
 * Checks that S-record text and a 64 KiB memory image convert into each other correctly, including
 * for malformed, oversized and endless input. The helpers build byte sources that hand text to an
 * SRecordReader in chosen chunk sizes, and model images holding the bytes a load should leave
 * behind. loadS19Records then moves the records into an image, and a test compares its bytes, its
 * bounds and the load report with a table row. In the other direction, formatS19Records output is
 * checked line by line and loaded again to prove the round trip. Unwritten bytes hold 0xA5 in both
 * the guarded image and the model, so a stray write shows up as a difference.
 */
#include "image/memimage.h"
#include "image/srecord.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace holvar;

namespace {

// An image between two guard zones: a write outside MemBuffer shows up in
// a guard or in the fields beside the buffer.
struct GuardedImage {
    std::array<uint8_t, 4096> before{};
    ImageState image;
    std::array<uint8_t, 4096> after{};

    GuardedImage()
    {
        // The guards use a different value from the buffer's 0xA5, so a fill that runs out of the
        // buffer changes them too.
        before.fill(0x5A);
        after.fill(0x5A);
        image.MemBuffer.fill(0xA5);
        // No row of loadRules expects either number, so a load that forgot to set the bounds would
        // fail there. untouchedOutside leaves these two fields out because a load is meant to
        // change them.
        image.MainBufStart = 1234;
        image.MainBufEnd = 5678;
        image.RangeStart = 0x1111;
        image.RangeEnd = 0x2222;
        image.Checksum = 0x77;
    }
    // Compares all that a load must leave alone: both guard zones and the three fields with preset
    // values. Checksum is among them, so a test that writes records through the image has to put
    // 0x77 back before calling this.
    bool untouchedOutside() const
    {
        const auto clean = [](const auto &zone) {
            return std::all_of(zone.begin(), zone.end(), [](uint8_t b) { return b == 0x5A; });
        };
        return clean(before) && clean(after) && image.RangeStart == 0x1111
               && image.RangeEnd == 0x2222 && image.Checksum == 0x77;
    }
};

// Hands out data in pieces of at most chunk bytes, whatever the reader asks for, and returns 0
// once the data is used up. A small chunk makes the reader carry a half-read line from one call to
// the next.
ByteSource bytesSource(const QByteArray &data, std::size_t chunk = 1 << 16)
{
    // The position lives behind a shared pointer because a lambda cannot change its by-value
    // captures unless it is mutable; copies of the source also go on from one common position.
    auto pos = std::make_shared<qsizetype>(0);
    return [data, chunk, pos](char *dst, std::size_t max) {
        const std::size_t n = std::min({max, chunk, std::size_t(data.size() - *pos)});
        memcpy(dst, data.constData() + *pos, n);
        *pos += qsizetype(n);
        return n;
    };
}

// head, then pattern over and over up to length bytes in all; endless when
// length is below 0.
ByteSource generated(const QByteArray &head, const QByteArray &pattern, qint64 length)
{
    // The tile is a whole number of patterns and at least 64 KiB long, so large stretches can be
    // copied at once. A 2-byte pattern gives 32769 repeats, or 65538 bytes. The pattern must not
    // be empty, as its size is a divisor here and below.
    const QByteArray tile = pattern.repeated((1 << 16) / pattern.size() + 1);
    auto at = std::make_shared<qint64>(0);
    return [=](char *dst, std::size_t max) {
        std::size_t n = 0;
        // The loop fills the whole request even where it crosses from head to pattern or from one
        // tile to the next. It returns fewer than max bytes only when a finite length runs out.
        while (n < max && (length < 0 || *at < length)) {
            const qint64 left = length < 0 ? qint64(max - n) : std::min<qint64>(qint64(max - n), length - *at);
            qint64 step = 0;
            if (*at < head.size()) {
                step = std::min<qint64>(left, head.size() - *at);
                memcpy(dst + n, head.constData() + *at, size_t(step));
            } else {
                // Finds the phase within the pattern, so a call that starts in the middle of a
                // repeat continues it. Since the tile ends on a pattern boundary, the next pass
                // starts at offset 0 again.
                const qint64 offset = (*at - head.size()) % pattern.size();
                step = std::min<qint64>(left, tile.size() - offset);
                memcpy(dst + n, tile.constData() + offset, size_t(step));
            }
            n += size_t(step);
            *at += step;
        }
        return n;
    };
}

// Keeps a reference, so the file must stay open and outlive the source.
ByteSource fileSource(QFile &file)
{
    return [&file](char *dst, std::size_t max) {
        // QFile::read gives -1 on an error; without this test the cast would turn that into a huge
        // byte count. An error therefore looks like the end of the input.
        const qint64 n = file.read(dst, qint64(max));
        return n > 0 ? std::size_t(n) : std::size_t(0);
    };
}

// Builds one S1 line, with its checksum and CR LF, through appendSRecord. The tables rest on that
// function, which recordPrimitive checks against lines written out in full.
QByteArray s1(int address, const QByteArray &hexData)
{
    const QByteArray data = QByteArray::fromHex(hexData);
    std::string line;
    appendSRecord(line, 1, uint16_t(address),
                  {reinterpret_cast<const uint8_t *>(data.constData()), std::size_t(data.size())});
    return QByteArray::fromStdString(line);
}

const QByteArray kS0 = "S00600004844521B\r\n";
const QByteArray kS9 = "S9030000FC\r\n";

// "E000=0102 E010-E01F=FF": bytes at an address, or one value over a range.
std::array<uint8_t, 65536> expectedImage(const QString &writes)
{
    // Addresses that writes does not name keep 0xA5, the fill of GuardedImage. A table must
    // therefore not use A5 as a data byte, since loadTellsWhatItSets takes that value to mean "not
    // written".
    std::array<uint8_t, 65536> image;
    image.fill(0xA5);
    for (const QString &entry : writes.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split('=');
        const QStringList range = parts[0].split('-');
        const QByteArray bytes = QByteArray::fromHex(parts[1].toLatin1());
        const int first = range[0].toInt(nullptr, 16);
        // The range includes its last address and takes a single value: E010-E01F=FF sets 16
        // bytes.
        if (range.size() == 2) {
            for (int a = first; a <= range[1].toInt(nullptr, 16); ++a)
                image[a] = uint8_t(bytes[0]);
        } else {
            for (int i = 0; i < bytes.size(); ++i)
                image[first + i] = uint8_t(bytes[i]);
        }
    }
    return image;
}

// Returns the lowest address at which the two differ, or -1 when they are equal, so a failed
// comparison against -1 prints the place.
int firstDifference(const std::array<uint8_t, 65536> &a, const std::array<uint8_t, 65536> &b)
{
    const auto hit = std::mismatch(a.begin(), a.end(), b.begin());
    return hit.first == a.end() ? -1 : int(hit.first - a.begin());
}

// Skips the S and the type digit, then adds up count, address, data and checksum, which must come
// to FF in the low byte. For S9030000FC that is 03+00+00+FC = FF, and the count 3 matches the
// three bytes after it.
bool lineChecksumOk(const QByteArray &line)
{
    const QByteArray bytes = QByteArray::fromHex(line.mid(2));
    uint8_t sum = 0;
    for (char b : bytes)
        sum = uint8_t(sum + uint8_t(b));
    return sum == 0xFF && uint8_t(bytes[0]) == bytes.size() - 1;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds;
// QFETCH picks the row's values by column name.
class TestSRecord : public QObject {
    Q_OBJECT
private slots:
    void recordFields_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("address");
        // RecordCount is the number of data bytes, the count field less two address bytes and one
        // checksum byte: 0x13 - 3 = 0x10.
        QTest::newRow("data record") << QByteArray("S1130000285F245F2212226A000424290008237C2A") << 0 << 1 << 0x10 << 0;
        QTest::newRow("end record") << QByteArray("S9030000FC") << 0 << 9 << 0 << 0;
        QTest::newRow("count record") << QByteArray("S5030003F9") << 0 << 5 << 0 << 3;
        // Missing address digits read as zero, so "e0" becomes E000. The line still counts as a
        // record although it has neither data nor checksum.
        QTest::newRow("lower-case digits") << QByteArray("S123e0") << 0 << 1 << 0x20 << 0xE000;
        // Three characters: the count reads "F" and a missing digit.
        QTest::newRow("three characters") << QByteArray("S1F") << 0 << 1 << 0xF0 - 3 << 0;
        // From here on the lines are refused with result 1, and the fields of the new reader are
        // still 0.
        QTest::newRow("lone S") << QByteArray("S") << 1 << 0 << 0 << 0;
        QTest::newRow("type not a digit") << QByteArray("SX130000") << 1 << 0 << 0 << 0;
        QTest::newRow("no count") << QByteArray("S1") << 1 << 0 << 0 << 0;
        QTest::newRow("count below 3") << QByteArray("S102E000") << 1 << 0 << 0 << 0;
        QTest::newRow("lower-case s") << QByteArray("s1130000") << 1 << 0 << 0 << 0;
        QTest::newRow("leading space") << QByteArray(" S1130000") << 1 << 0 << 0 << 0;
        QTest::newRow("only empty lines") << QByteArray("\r\n\n\r\r") << 1 << 0 << 0 << 0;
    }
    void recordFields()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, result);
        QFETCH(int, type);
        QFETCH(int, count);
        QFETCH(int, address);
        SRecordReader reader(bytesSource(line));
        QCOMPARE(int(reader.ReadSRecord()), result);
        QCOMPARE(int(reader.RecordType), type);
        QCOMPARE(int(reader.RecordCount), count);
        QCOMPARE(reader.RecordAddress, address);
        // The one line is used up whether it was accepted or refused; otherwise a caller looping
        // until atEnd would never finish.
        QVERIFY(reader.atEnd());
    }

    // A line that is no record leaves the fields of the one before.
    void rejectedLineKeepsFields()
    {
        // The first record has count 5, so 5 - 3 = 2 data bytes, and these are the values that
        // must survive the second line.
        SRecordReader reader(bytesSource("S105E0000102F0\r\n:100000\r\n"));
        QCOMPARE(reader.ReadSRecord(), int16_t(0));
        QCOMPARE(reader.ReadSRecord(), int16_t(1));
        QCOMPARE(reader.RecordLine, std::string(":100000"));
        QCOMPARE(int(reader.RecordType), 1);
        QCOMPARE(int(reader.RecordCount), 2);
        QCOMPARE(reader.RecordAddress, 0xE000);
    }

    void loadRules_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("writes");

        // The start is the lowest record address. The end is the last byte's address rounded up to
        // the end of its 16-byte row: AABB ends at E011, which gives E01F.
        QTest::newRow("header, data, end") << kS0 + s1(0xE000, "0102") + s1(0xE010, "AABB") + kS9
                                           << 0 << 0xE000 << 0xE01F << "E000=0102 E010=AABB";
        QTest::newRow("no end record: last data line loads")
            << s1(0xE000, "01") + s1(0xE100, "02") << 0 << 0xE000 << 0xE10F << "E000=01 E100=02";
        // A line that cannot be loaded does no harm as the very last one after good records: the
        // result is still 0. The rows further down put the same kinds of line before other input,
        // where they end the load with result 1.
        QTest::newRow("stray last line is ignored")
            << s1(0xE000, "01") + ":00000001FF" << 0 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("bad record as last line is ignored")
            << s1(0xE000, "01") + "S105FFFF0102FA\r\n" << 0 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("end-of-file marker after end record")
            << s1(0xE000, "01") + kS9 + "\x1A" << 0 << 0xE000 << 0xE00F << "E000=01";
        // Records before the offending line stay loaded and the bounds cover them; the good record
        // at E100 after it is never reached.
        QTest::newRow("stray line stops")
            << s1(0xE000, "01") + ":00000001FF\r\n" + s1(0xE100, "02") + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        // Empty lines after the stray line are enough to make it not the last one, so it stops the
        // load, unlike the stray last line above.
        QTest::newRow("stray line before empty lines stops")
            << s1(0xE000, "01") + ":0000\r\n\r\n\r\n" << 1 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("lower-case s stops")
            << s1(0xE000, "01") + "s105E0100102EF\r\n" + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("spaces stop") << s1(0xE000, "01") + "   \r\n" + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("lone S stops, nothing of it written")
            << s1(0xE000, "01") + "S\r\n" + s1(0xE100, "02") + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("type not a digit stops")
            << s1(0xE000, "01") + "SX05E0100102EF\r\n" + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("count below 3 stops")
            << s1(0xE000, "01") + "S102E010\r\n" + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        // Two bytes at FFFF would need address 10000. The record is refused as a whole, so the
        // byte that would still fit at FFFF is not written either.
        QTest::newRow("data past FFFF stops, nothing of it written")
            << s1(0xE000, "01") + "S105FFFF0102FA\r\n" + kS9 << 1 << 0xE000 << 0xE00F << "E000=01";
        QTest::newRow("data ending at FFFF") << s1(0xFFFE, "0102") + kS9 << 0 << 0xFFFE << 0xFFFF << "FFFE=0102";
        QTest::newRow("rows: end rounded up, start kept")
            << s1(0xE010, "000102030405060708090A0B0C0D0E0F") + s1(0xE030, "1011121314") + kS9
            << 0 << 0xE010 << 0xE03F << "E010=000102030405060708090A0B0C0D0E0F E030=1011121314";
        // Without data the bounds come out as start FFFF and end 000F. The start lies above the
        // end, which marks an empty range; writeRange feeds the same pair to the formatter and
        // expects no data records.
        QTest::newRow("no data records") << kS0 + kS9 << 0 << 0xFFFF << 0x000F << "";
        QTest::newRow("only S2 and S3 records")
            << QByteArray("S2060100000102F5\r\nS307000100000102F4\r\n") + kS9 << 0 << 0xFFFF << 0x000F << "";
        // The end rounds up from E021 to E02F although that record came first. In the overlap row
        // below, the first record ends at E007 and the second at E010; keeping E007 gives E00F,
        // where E010 would have given E01F.
        QTest::newRow("descending order") << s1(0xE020, "0304") + s1(0xE000, "0102") + kS9
                                          << 0 << 0xE000 << 0xE02F << "E000=0102 E020=0304";
        // The second record starts inside the first: its bytes load, the
        // highest address stays the first record's last byte.
        QTest::newRow("overlap keeps the highest address")
            << s1(0xE000, "1111111111111111") + s1(0xE004, "22222222222222222222222222") + kS9
            << 0 << 0xE000 << 0xE00F << "E000=11111111 E004-E010=22";
        QTest::newRow("lower-case digits") << QByteArray("S105e000abcd00\r\n") + kS9
                                           << 0 << 0xE000 << 0xE00F << "E000=ABCD";
        QTest::newRow("wrong checksum loads") << QByteArray("S105E0000102FF\r\n") + kS9
                                              << 0 << 0xE000 << 0xE00F << "E000=0102";
        // Count 7 promises four data bytes but the line holds one, so the other three are written
        // as 00 rather than left as they were.
        QTest::newRow("short data field loads zeros") << QByteArray("S107E000AB\r\n") + kS9
                                                      << 0 << 0xE000 << 0xE00F << "E000=AB000000";
        // No S-record file at all: nothing to program.
        QTest::newRow("empty file") << QByteArray() << 1 << 0xFFFF << 0x000F << "";
        QTest::newRow("only line ends") << QByteArray("\r\n\n\r\r\n") << 1 << 0xFFFF << 0x000F << "";

        // chopped(2) takes off each CR LF, so the rows below can join the same four lines with
        // other line ends.
        const QList<QByteArray> lines = {kS0.chopped(2), s1(0xC000, "01").chopped(2),
                                         s1(0xC010, "02").chopped(2), kS9.chopped(2)};
        QTest::newRow("CR only") << lines.join('\r') << 0 << 0xC000 << 0xC01F << "C000=01 C010=02";
        QTest::newRow("LF only") << lines.join('\n') << 0 << 0xC000 << 0xC01F << "C000=01 C010=02";
        QTest::newRow("mixed and empty lines")
            << lines[0] + "\n\r" + lines[1] + "\r\n\r\n\n" + lines[2] + "\r\r" + lines[3] + "\n"
            << 0 << 0xC000 << 0xC01F << "C000=01 C010=02";

        QByteArray limit, spaced;
        // Runs one past the limit. The expected range 0000-270F holds 10000 bytes, one per record,
        // so the extra record at 2710 must not load. Reaching the limit ends the load with result
        // 0.
        for (int i = 0; i <= kMaxRecordLines; ++i) {
            limit += s1(i, "42");
            spaced += s1(i, "42") + "\r\n\n";
        }
        QTest::newRow("line limit") << limit + kS9 << 0 << 0 << 0x270F << "0000-270F=42";
        QTest::newRow("empty lines not counted") << spaced + kS9 << 0 << 0 << 0x270F << "0000-270F=42";
    }
    void loadRules()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, result);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, writes);
        const auto expected = expectedImage(writes);
        // Small chunks split line ends and records across reads.
        for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(1) << 16}) {
            auto guarded = std::make_unique<GuardedImage>();
            // The reader uses up its source, so each chunk size needs a new source, reader and
            // image.
            SRecordReader reader(bytesSource(text, chunk));
            QCOMPARE(int(loadS19Records(guarded->image, reader)), result);
            QCOMPARE(guarded->image.MainBufStart, start);
            QCOMPARE(guarded->image.MainBufEnd, end);
            QCOMPARE(firstDifference(guarded->image.MemBuffer, expected), -1);
            QVERIFY(guarded->untouchedOutside());
        }
    }

    // The addresses a load sets are the ones its records write, a byte the
    // image held already (00 here) as much as any other.
    void loadTellsWhatItSets_data() { loadRules_data(); }
    void loadTellsWhatItSets()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, writes);
        const auto expected = expectedImage(writes);
        // Starts from an ordinary image instead of the 0xA5 fill, so a record that writes 00 over
        // 00 changes nothing in the buffer. Such a write can be seen only in the address set.
        auto image = std::make_unique<ImageState>();
        SRecordReader reader(bytesSource(text));
        AddressSet written;
        loadS19Records(*image, reader, {}, nullptr, &written);
        int wrong = -1;
        // Counts down so that wrong ends up as the lowest address where the set and the model
        // disagree. Rows that stop early are checked as well: what was written before the stop
        // must be in the set.
        for (int a = 0xFFFF; a >= 0; --a)
            if (written[size_t(a)] != (expected[size_t(a)] != 0xA5))
                wrong = a;
        QCOMPARE(wrong, -1);
    }

    // What a load tells its caller: wrong checksums (loaded all the same),
    // and why it stopped early, with the line counted as an editor would.
    void loadReport_data()
    {
        // Lines count from 1, and 0 means there is no such line. The records column counts loaded
        // data records, so S0 and S9 lines do not add to it.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("badChecksums");
        QTest::addColumn<int>("firstBadLine");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("stopLine");
        QTest::addColumn<int>("records");
        const QByteArray good = s1(0xE000, "0102");
        QTest::newRow("clean") << kS0 + good + kS9 << 0 << 0 << int(S19LoadReport::None) << 0 << 1;
        QTest::newRow("wrong sum") << kS0 + "S105E000010200\r\n" + good + kS9 << 1 << 2
                                   << int(S19LoadReport::None) << 0 << 2;
        QTest::newRow("two, empty lines counted") << "\n\r\n" + good + "S105E0000102FF\n\nS105E0000102FE\r\n" + kS9
                                                  << 2 << 4 << int(S19LoadReport::None) << 0 << 3;
        QTest::newRow("header sum wrong too") << "S00600004844520B\r\n" + good + kS9 << 1 << 1
                                              << int(S19LoadReport::None) << 0 << 1;
        // The line ends before its second data byte and its checksum. That counts as a wrong
        // checksum, not as a reason to stop.
        QTest::newRow("cut short") << "S105E00001\r\n" + good + kS9 << 1 << 1 << int(S19LoadReport::None) << 0 << 2;
        QTest::newRow("not hex") << "S105E0zz02F7\r\n" + kS9 << 1 << 1 << int(S19LoadReport::None) << 0 << 1;
        QTest::newRow("last line, no end record") << good + "S105E000010200" << 1 << 2
                                                  << int(S19LoadReport::None) << 0 << 2;
        QTest::newRow("text") << QByteArray("hello\r\nworld\r\n") << 0 << 0 << int(S19LoadReport::NotARecord) << 1
                              << 0;
        QTest::newRow("text after records") << good + "\r\n:10000000\r\n" + kS9 << 0 << 0
                                            << int(S19LoadReport::NotARecord) << 3 << 1;
        QTest::newRow("past FFFF") << good + s1(0xFFFE, "010203") + kS9 << 0 << 0 << int(S19LoadReport::PastEnd)
                                   << 2 << 1;
        // The stop is reported even though the result is 0 here, because the refused record is the
        // last line and a good record came before it.
        QTest::newRow("past FFFF, last line") << good + s1(0xFFFF, "0102").trimmed() << 0 << 0
                                              << int(S19LoadReport::PastEnd) << 2 << 1;
    }
    void loadReport()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, badChecksums);
        QFETCH(int, firstBadLine);
        QFETCH(int, stop);
        QFETCH(int, stopLine);
        QFETCH(int, records);
        // An unfinished last line counts as a line: one line feed with text after it makes 2
        // lines. This fits the table because its rows end their lines with a line feed.
        const int lastLine = int(text.count('\n')) + (text.endsWith('\n') ? 0 : 1);
        for (const std::size_t chunk : {std::size_t(1), std::size_t(1) << 16}) {
            ImageState image;
            SRecordReader reader(bytesSource(text, chunk));
            S19LoadReport report;
            const int result = loadS19Records(image, reader, {}, &report);
            QCOMPARE(report.badChecksums, badChecksums);
            QCOMPARE(report.firstBadChecksumLine, firstBadLine);
            QCOMPARE(int(report.stop), stop);
            QCOMPARE(report.stopLine, stopLine);
            QCOMPARE(report.dataRecords, records);
            QCOMPARE(result, stop == int(S19LoadReport::None) || (records > 0 && stopLine == lastLine) ? 0 : 1);
        }
    }

    void progressAdvancesPerLine()
    {
        ImageState image;
        SRecordReader reader(bytesSource(kS0 + "\r\n" + s1(0xE000, "0102") + "S5030001FB\r\n" + kS9));
        QList<double> positions;
        // Each record line moves the position on by its data bytes plus 4: 3+4 = 7, then 2+4 more
        // makes 13, then 0+4 makes 17. The empty line causes no call.
        loadS19Records(image, reader, [&](double p) { positions << p; });
        // S0 with 3 data bytes, S1 with 2, S5 with none; the last line is not counted.
        QCOMPARE(positions, QList<double>({7, 13, 17}));
    }

    void recordPrimitive_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("hexData");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("end record") << 9 << 0 << QByteArray() << QByteArray(kS19EndRecord);
        QTest::newRow("erased row") << 1 << 0xE000 << QByteArray(64, 'F')
                                    << "S123E000" + QByteArray(64, 'F') + "1C";
        QTest::newRow("zero row") << 1 << 0 << QByteArray(64, '0') << "S1230000" + QByteArray(64, '0') + "DC";
        // The count is 2 address bytes, 3 data bytes and 1 checksum byte, 06. The checksum is FF
        // less the sum of count, address and data: 06+10+00+01+02+03 = 1C, and FF-1C = E3.
        QTest::newRow("short record") << 1 << 0x1000 << QByteArray("010203") << QByteArray("S1061000010203E3");
        QTest::newRow("leading zeros") << 1 << 0x0100 << QByteArray("ab") << QByteArray("S1040100AB4F");
    }
    void recordPrimitive()
    {
        QFETCH(int, type);
        QFETCH(int, address);
        QFETCH(QByteArray, hexData);
        QFETCH(QByteArray, expected);
        const QByteArray data = QByteArray::fromHex(hexData);
        // Text already in the string must survive, since the function appends to it.
        std::string out = "x";
        appendSRecord(out, uint8_t(type), uint16_t(address),
                      {reinterpret_cast<const uint8_t *>(data.constData()), std::size_t(data.size())});
        QCOMPARE(QByteArray::fromStdString(out), "x" + expected + "\r\n");
    }

    void writeRange_data()
    {
        // The lines column includes the end record. With 32 data bytes per full record, the page
        // E000-E7FF takes 2048 / 32 = 64 records and 1 end record, 65 lines.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("lastData");   // start of the last data record
        QTest::newRow("one record") << 0xE000 << 0xE01F << 2 << QByteArray("S123E000");
        QTest::newRow("whole image") << 0 << 0xFFFF << 2049 << QByteArray("S123FFE0");
        QTest::newRow("page") << 0xE000 << 0xE7FF << 65 << QByteArray("S123E7E0");
        // E000-E024 is 37 bytes: one full record and one with 5 bytes, whose count is 5 + 3 = 08.
        QTest::newRow("shortened last record") << 0xE000 << 0xE024 << 3 << QByteArray("S108E020");
        QTest::newRow("unaligned start") << 0x0105 << 0x0110 << 2 << QByteArray("S10F0105");
        QTest::newRow("last byte of the image") << 0xFFFF << 0xFFFF << 2 << QByteArray("S104FFFF");
        QTest::newRow("end clamped to the image") << 0xFFF0 << 0x10010 << 2 << QByteArray("S113FFF0");
        // A range from -16 to 000F is cut to 0000-000F, so 16 bytes remain and the count is 0x13.
        QTest::newRow("start clamped to the image") << -16 << 0x000F << 2 << QByteArray("S1130000");
        QTest::newRow("empty range") << 0xFFFF << 0x000F << 1 << QByteArray();
    }
    void writeRange()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, lines);
        QFETCH(QByteArray, lastData);
        auto guarded = std::make_unique<GuardedImage>();
        ImageState &image = guarded->image;
        // Seeding from the row's own range gives each row the same bytes on every run, so a
        // failure can be repeated.
        QRandomGenerator rng(uint32_t(from) ^ uint32_t(to));
        for (auto &b : image.MemBuffer)
            b = uint8_t(rng.bounded(256));
        image.Checksum = 0x77;
        double lastProgress = -1;
        // The positions passed to the callback must rise strictly. A QVERIFY inside a lambda
        // records the failure but returns from the lambda only, so formatting carries on.
        const QByteArray text = QByteArray::fromStdString(
            formatS19Records(image, from, to, [&](double p) { QVERIFY(p > lastProgress); lastProgress = p; }));
        // Formatting changes Checksum, which untouchedOutside expects to be 0x77. The value is
        // saved for the check further down and then put back; leaving out the reset would make the
        // guard check fail.
        const uint8_t lastSum = image.Checksum;
        image.Checksum = 0x77;
        QVERIFY(guarded->untouchedOutside());
        QVERIFY(lastProgress <= std::min(to, 0xFFFF) / 2.0);

        QVERIFY(text.endsWith("\r\n"));
        // Removing the final CR LF first avoids an empty last entry. The other lines keep their CR
        // after the split, and the loop checks for it.
        const QList<QByteArray> split = text.chopped(2).split('\n');
        QCOMPARE(split.size(), lines);
        for (const QByteArray &line : split) {
            QVERIFY(line.endsWith('\r') || &line == &split.last());
            QVERIFY2(lineChecksumOk(line.trimmed()), line.constData());
        }
        QCOMPARE(split.last(), QByteArray(kS19EndRecord));
        if (lines > 1) {
            const QByteArray last = split[lines - 2].trimmed();
            QVERIFY(last.startsWith(lastData));
            // Checksum is left holding the plain sum of the last data record, before it is
            // subtracted from FF for the text. The end record does not change it.
            QCOMPARE(int(lastSum), 0xFF - int(uint8_t(QByteArray::fromHex(last.right(2))[0])));
        }

        // Reading it back restores the range and nothing else.
        const int first = std::max(from, 0), last = std::min(to, 0xFFFF);
        auto back = std::make_unique<GuardedImage>();
        SRecordReader reader(bytesSource(text));
        QCOMPARE(int(loadS19Records(back->image, reader)), 0);
        for (int a = 0; a <= 0xFFFF; ++a) {
            // Outside the range the second image must still show its 0xA5 fill, so bytes from
            // beyond the requested range would be noticed. The limits are the clamped ones, as the
            // text cannot hold addresses beyond the image.
            const uint8_t want = a >= first && a <= last ? image.MemBuffer[a] : 0xA5;
            QVERIFY2(back->image.MemBuffer[a] == want, qPrintable(QString::number(a, 16)));
        }
        QCOMPARE(back->image.MainBufStart, first <= last ? first : 0xFFFF);
        // The end comes back rounded up to its row, so a range written up to E024 reads back as
        // ending at E02F. An empty range gives FFFF and 000F.
        QCOMPARE(back->image.MainBufEnd, first <= last ? (last | 0xF) : 0x000F);
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("result");
        // A fixed seed makes the garbage the same on every run, which is what allows a definite
        // result for the first row.
        QRandomGenerator rng(20240611);
        QByteArray garbage(1 << 20, Qt::Uninitialized);
        for (char &c : garbage)
            c = char(rng.bounded(256));
        QTest::newRow("binary garbage") << garbage << 1;
        QByteArray sGarbage;
        for (int i = 0; i < 20000; ++i) {
            sGarbage += "S1";
            // Adds 0 to 599 characters. The string literal has 28 elements counting its own
            // terminator, so bounded(28) stays inside it and picks a NUL in 2 cases of 28.
            for (int n = int(rng.bounded(600)); n > 0; --n)
                sGarbage += "0123456789ABCDEFabcdefXS\r\n\0"[rng.bounded(28)];
        }
        // The value -1 means that the row fixes no result; the test then accepts either 0 or 1.
        QTest::newRow("S lines of random digits") << sGarbage << -1;
        // The count 23 asks for 32 data bytes, so the thousands of digits after them are passed
        // over and the line still loads as a record.
        const QByteArray longRecord = "S123E000" + QByteArray(100000, 'A') + "\r\n";
        QTest::newRow("long record line") << s1(0xD000, "01") + longRecord + kS9 << 0;
        QTest::newRow("long stray line") << s1(0xD000, "01") + QByteArray(100000, 'x') + "\r\n" + kS9 << 1;
        QTest::newRow("long run of line ends") << s1(0xD000, "01") + QByteArray(100000, '\r') + kS9 << 0;
    }
    void badInput()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, result);
        auto guarded = std::make_unique<GuardedImage>();
        // Bounds past these lines: what counts here is how the reader goes through them.
        SRecordReader reader(bytesSource(text, 4093), kTextFileLimit, 1 << 20);
        const int got = loadS19Records(guarded->image, reader);
        if (result >= 0)
            QCOMPARE(got, result);
        QVERIFY(got == 0 || got == 1);
        QVERIFY(guarded->untouchedOutside());
        QVERIFY(guarded->image.MainBufStart >= 0 && guarded->image.MainBufStart <= 0xFFFF);
        QVERIFY(guarded->image.MainBufEnd >= 0x000F && guarded->image.MainBufEnd <= 0xFFFF);
        // However long a line is, the reader keeps no more than this many of its characters, so
        // memory does not grow with the input.
        QVERIFY(reader.RecordLine.size() <= SRecordReader::kKeptLineChars);
    }

    // Input that never ends, or goes on past a bound, stops the load there
    // and says which bound; input just within them loads as ever.
    void bounds_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("pattern");   // repeated after head
        QTest::addColumn<qint64>("length");        // in all; -1: endless
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("line");             // where a line went past its bound
        QTest::addColumn<int>("records");          // loaded before the load ended
        const QByteArray record = s1(0xE000, "0102");
        const QByteArray padded = record.left(record.size() - 2);   // a record line, spaces after it
        QTest::newRow("endless zeros") << QByteArray() << QByteArray(1, '\0') << qint64(-1) << int(Bound::Line) << 1 << 0;
        QTest::newRow("endless empty lines") << record << QByteArray("\r\n") << qint64(-1) << int(Bound::File) << 0 << 1;
        // Here the limit on record lines ends the load before a bound does, so this endless input
        // still gives result 0.
        QTest::newRow("endless records end at the line count") << QByteArray() << record << qint64(-1)
                                                               << int(Bound::None) << 0 << kMaxRecordLines;
        // The length covers both lines, so the second, a record and its padding spaces, has
        // exactly kTextLineLimit characters and loads. One more space, in the next row, stops the
        // load before that record is stored.
        QTest::newRow("line at its bound") << record + padded << QByteArray(" ") << qint64(record.size() + kTextLineLimit)
                                           << int(Bound::None) << 0 << 2;
        QTest::newRow("line past its bound") << record + padded << QByteArray(" ")
                                             << qint64(record.size() + kTextLineLimit + 1) << int(Bound::Line) << 2 << 1;
        QTest::newRow("file at its bound") << record << QByteArray("\n") << qint64(kTextFileLimit) << int(Bound::None) << 0 << 1;
        QTest::newRow("file past its bound") << record << QByteArray("\n") << qint64(kTextFileLimit + 1) << int(Bound::File)
                                             << 0 << 1;
    }
    void bounds()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, pattern);
        QFETCH(qint64, length);
        QFETCH(int, bound);
        QFETCH(int, line);
        QFETCH(int, records);
        auto guarded = std::make_unique<GuardedImage>();
        SRecordReader reader(generated(head, pattern, length));
        S19LoadReport report;
        const int result = loadS19Records(guarded->image, reader, {}, &report);
        QCOMPARE(int(report.bound), bound);
        QCOMPARE(report.stop == S19LoadReport::PastBound, bound != int(Bound::None));
        QCOMPARE(result, bound != int(Bound::None) ? 1 : 0);
        // The table's 0 for a passed file bound is only a filler, so the line is compared for the
        // line bound alone.
        if (bound == int(Bound::Line))
            QCOMPARE(report.stopLine, line);
        QCOMPARE(report.dataRecords, records);
        QVERIFY(guarded->untouchedOutside());
    }

    // 100 MB streamed from disk: 50 MB of empty lines, then one 50 MB
    // record line, then a record after it; both records must arrive.
    void hugeFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("huge.s19");
        {
            // The inner block closes the file, which flushes the buffered data to disk before the
            // same path is opened for reading.
            QFile out(path);
            // Opened without QIODevice::Text, so no platform translates the line ends and the file
            // holds exactly the bytes given.
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(out.write(s1(0x1000, "0102")) > 0);
            const QByteArray ends = QByteArray("\r\n\n\r").repeated(1 << 18);   // 1 MiB
            for (int i = 0; i < 50; ++i)
                QVERIFY(out.write(ends) == ends.size());
            // Count 5 means two data bytes: the 11 written here and 77 from the first two of the
            // digits that follow. The remaining digits belong to the same line and must be passed
            // over.
            QVERIFY(out.write("S105200011") > 0);
            const QByteArray digits(1 << 20, '7');
            for (int i = 0; i < 50; ++i)
                QVERIFY(out.write(digits) == digits.size());
            QVERIFY(out.write("\r\n" + s1(0x3000, "0304") + kS9) > 0);
        }
        auto guarded = std::make_unique<GuardedImage>();
        {
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            // Both long runs are 50 MiB, together 104857600 bytes, so this confirms that the file
            // was written in full.
            QVERIFY(in.size() > 100'000'000);
            // Bounds past this file: what counts here is that it streams.
            SRecordReader reader(fileSource(in), int64_t(1) << 40, int64_t(1) << 40);
            QCOMPARE(int(loadS19Records(guarded->image, reader)), 0);
            QVERIFY(in.atEnd());
        }
        // The reading block has ended by now and closed the file; Windows, for one, refuses to
        // delete a file that is still open this way.
        QVERIFY(QFile::remove(path));
        QCOMPARE(firstDifference(guarded->image.MemBuffer, expectedImage("1000=0102 2000=1177 3000=0304")), -1);
        QCOMPARE(guarded->image.MainBufStart, 0x1000);
        QCOMPARE(guarded->image.MainBufEnd, 0x300F);
        QVERIFY(guarded->untouchedOutside());
    }
};

// Runs the tests without creating an application object, as none of them needs an event loop. The
// moc output is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_APPLESS_MAIN(TestSRecord)
#include "tst_srecord.moc"
