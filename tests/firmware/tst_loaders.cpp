// The four loaders on the virtual board, downloaded through the bootstrap
// path and driven by the same conversations the program speaks.

#include "loaderlink.h"
#include "serialpeer.h"
#include "vboardprocess.h"

#include <QRandomGenerator>
#include <QTest>

using holvar::test::LoaderLink;
using holvar::test::SerialPeer;
using holvar::test::VBoardProcess;

namespace {

constexpr int kBlock = LoaderLink::kBlockSize;
constexpr int kCodeBase = 0x8000;
constexpr int kCodeSize = 0x8000;
constexpr int kEepromBase = 0xB600;
constexpr int kEepromSize = LoaderLink::kEepromSize;
constexpr quint8 kConfigWatchdogOn = 0x09; // EEON, NOSEC; NOCOP clear

QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// One virtual board and the PC's end of its line.
struct Rig {
    VBoardProcess board;
    SerialPeer peer;
    LoaderLink link{peer};

    // Starts the board in boot mode and opens the line at 1200 baud.
    QString start(const QStringList &args = {})
    {
        if (!board.start(VBoardProcess::Mode::Boot, args))
            return QStringLiteral("board did not start: ") + board.errorOutput();
        if (!peer.open(board.linkPath(), LoaderLink::kLowBaud))
            return QStringLiteral("cannot open the board's line");
        return {};
    }
    // The reset button: the boot ROM waits for a new download.
    QString reset()
    {
        if (!board.command(QStringLiteral("reset")) || board.waitForLine(QStringLiteral("reset")).isEmpty())
            return QStringLiteral("board did not reset");
        return {};
    }
    QString download(int n) { return link.download(n) ? QString() : QStringLiteral("KTR%1: ").arg(n) + link.error(); }
    quint64 stat(const char *key) { return board.stats().value(QLatin1String(key), ~0ull); }
};

#define CHECK_OK(expr)                                                                                       \
    do {                                                                                                     \
        const QString err_ = (expr);                                                                         \
        QVERIFY2(err_.isEmpty(), qPrintable(err_));                                                          \
    } while (false)

} // namespace

class TstLoaders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programAndReadBack();
    void readRanges_data();
    void readRanges();
    void readStopsOnBadEcho_data();
    void readStopsOnBadEcho();
    void blockNotProgrammed_data();
    void blockNotProgrammed();
    void eepromReadProgramErase();
    void eepromStrayBytes();
    void eepromLoaderSpeaksFirst_data();
    void eepromLoaderSpeaksFirst();
    void config_data();
    void config();
    void watchdog_data();
    void watchdog();
};

void TstLoaders::initTestCase()
{
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(LoaderLink::loaderImage(n).size(), LoaderLink::kLoaderSize);
}

// Random blocks across the code memory, each answered with the checksum of
// what was written, found in the memory and read back through KTR4.
void TstLoaders::programAndReadBack()
{
    QRandomGenerator rng(0x2811);
    Rig b;
    CHECK_OK(b.start());
    CHECK_OK(b.download(2));

    // The edges, the bytes behind the boot ROM, and random blocks elsewhere
    // (not behind the internal EEPROM, which hides them from the chip).
    QList<int> addresses{0x8000, 0xFFC0, 0xBF40, 0xBFC0};
    while (addresses.size() < 24) {
        const int a = kCodeBase + int(rng.bounded(kCodeSize / kBlock)) * kBlock;
        if (!addresses.contains(a) && (a < kEepromBase || a >= kEepromBase + kEepromSize))
            addresses.append(a);
    }
    QByteArray expected(kCodeSize, '\xFF');
    for (int a : addresses) {
        QByteArray data = randomBytes(rng, kBlock);
        data[int(rng.bounded(kBlock))] = '\xFF'; // a blank byte inside a block is written too
        const auto answer = b.link.programBlock(quint16(a), data);
        QVERIFY2(answer, qPrintable(b.link.error()));
        QCOMPARE(*answer, LoaderLink::blockChecksum(quint16(a), data));
        expected.replace(a - kCodeBase, kBlock, data);
    }
    QCOMPARE(b.board.codeMemory(), expected);

    CHECK_OK(b.reset());
    CHECK_OK(b.download(4));
    for (int a : addresses) {
        const auto blocks = b.link.readRange(quint16(a), quint16(a + kBlock - 1));
        QVERIFY2(blocks, qPrintable(b.link.error()));
        QCOMPARE(blocks->size(), 1);
        QCOMPARE(int(blocks->at(0).address), a);
        QCOMPARE(blocks->at(0).data, expected.mid(a - kCodeBase, kBlock));
    }
    QCOMPARE(b.stat("garbled_rx"), 0u);
    QCOMPARE(b.stat("overruns"), 0u);
}

void TstLoaders::readRanges_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QList<int>>("blocks");
    QTest::newRow("one page") << 0x9000 << 0x90FF << QList<int>{0x9000, 0x9040, 0x9080, 0x90C0};
    QTest::newRow("one block") << 0xC040 << 0xC07F << QList<int>{0xC040};
    QTest::newRow("last block, no wrap") << 0xFF80 << 0xFFFF << QList<int>{0xFF80, 0xFFC0};
    QTest::newRow("start beyond end") << 0xA100 << 0xA0FF << QList<int>{};
}

// After each range the loader takes the next one.
void TstLoaders::readRanges()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QList<int>, blocks);
    QRandomGenerator rng{quint32(start)};
    const QByteArray code = randomBytes(rng, kCodeSize);
    Rig b;
    b.board.setCode(code);
    CHECK_OK(b.start());
    CHECK_OK(b.download(4));

    QVERIFY(b.link.sendRange(quint16(start), quint16(end)));
    for (int a : blocks) {
        const auto block = b.link.readBlock();
        QVERIFY2(block, qPrintable(b.link.error()));
        QCOMPARE(int(block->address), a);
        QCOMPARE(block->data, code.mid(a - kCodeBase, kBlock));
    }
    if (!blocks.isEmpty())
        QVERIFY2(b.link.rangeComplete(), qPrintable(b.link.error()));
    QCOMPARE(b.peer.read(1, 300), QByteArray());

    const auto next = b.link.readRange(0x8000, 0x803F);
    QVERIFY2(next, qPrintable(b.link.error()));
    QCOMPARE(next->size(), 1);
    QCOMPARE(next->at(0).data, code.left(kBlock));
}

void TstLoaders::readStopsOnBadEcho_data()
{
    QTest::addColumn<int>("badAt");   // byte of the conversation answered wrongly
    QTest::addColumn<bool>("badClose");
    // Two blocks: 66 bytes each, then the closing 0x00.
    QTest::newRow("address high") << 0 << false;
    QTest::newRow("data byte") << 2 + 17 << false;
    QTest::newRow("last byte of the range") << 66 + 65 << false;
    QTest::newRow("block closed with 0x01") << 65 << true;
}

// A byte the line garbled either way shows as an echo that differs from what
// the loader sent: it sends nothing more, so the PC's wait for the next byte
// ends in a time-out instead of a wrong byte kept as good. A clean read
// afterwards is not possible either: the loader wants a reset.
void TstLoaders::readStopsOnBadEcho()
{
    QFETCH(int, badAt);
    QFETCH(bool, badClose);
    Rig b;
    CHECK_OK(b.start());
    CHECK_OK(b.download(4));

    QVERIFY(b.link.sendRange(0x8000, 0x807F));
    int n = 0;
    for (int block = 0; block < 2; ++block) {
        for (int i = 0; i < 66; ++i, ++n) {
            const auto got = b.link.getByte("block byte");
            QVERIFY2(got, qPrintable(QStringLiteral("byte %1: %2").arg(n).arg(b.link.error())));
            QVERIFY(b.link.sendByte(n == badAt && !badClose ? quint8(*got ^ 0x10) : *got));
            if (n == badAt && !badClose) {
                // Even a block closed as usual gets nothing more.
                QVERIFY(b.link.sendByte(0x00));
                QCOMPARE(b.peer.read(1, 500), QByteArray());
                return;
            }
        }
        QVERIFY(b.link.sendByte(n - 1 == badAt && badClose ? 0x01 : 0x00));
        if (n - 1 == badAt && badClose) {
            QCOMPARE(b.peer.read(1, 500), QByteArray());
            return;
        }
    }
    QFAIL("the fault was never injected");
}

void TstLoaders::blockNotProgrammed_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("internal RAM holding the loader") << 0x0040 << QStringList{};
    QTest::newRow("register block") << 0x1000 << QStringList{};
    QTest::newRow("not on a page boundary") << 0x8020 << QStringList{};
    QTest::newRow("hidden by the internal EEPROM") << 0xB640 << QStringList{};
    QTest::newRow("memory slower than its data sheet")
        << 0x8000 << QStringList{QStringLiteral("--rom-write-ms"), QStringLiteral("40")};
}

// A block the board could not program answers a wrong checksum, and the
// loader goes on with the next block.
void TstLoaders::blockNotProgrammed()
{
    QFETCH(int, address);
    QFETCH(QStringList, args);
    Rig b;
    CHECK_OK(b.start(args));
    CHECK_OK(b.download(2));

    QByteArray data(kBlock, Qt::Uninitialized);
    for (int i = 0; i < kBlock; ++i)
        data[i] = char(i * 7 + 3);
    const auto answer = b.link.programBlock(quint16(address), data);
    QVERIFY2(answer, qPrintable(b.link.error()));
    QVERIFY(*answer != LoaderLink::blockChecksum(quint16(address), data));

    const QByteArray next(kBlock, '\x3C');
    const auto nextAnswer = b.link.programBlock(0xC000, next);
    QVERIFY2(nextAnswer, qPrintable(b.link.error()));
    QCOMPARE(*nextAnswer, LoaderLink::blockChecksum(0xC000, next));
    QCOMPARE(b.board.codeMemory().mid(0xC000 - kCodeBase, kBlock), next);
}

void TstLoaders::eepromReadProgramErase()
{
    QRandomGenerator rng(0xB600);
    // Four kinds of byte, in turn: the same value again, bits only cleared
    // (no erase), bit 0 raised (erase first), blank (erase only).
    QByteArray before = randomBytes(rng, kEepromSize);
    QByteArray wanted(kEepromSize, '\0');
    for (int i = 0; i < kEepromSize; ++i) {
        const quint8 r = quint8(rng.bounded(256));
        switch (i % 4) {
        case 0: wanted[i] = before[i]; break;
        case 1: wanted[i] = char(quint8(before[i]) & r); break;
        case 2:
            before[i] = char(quint8(before[i]) & 0xFE);
            wanted[i] = char(r | 0x01);
            break;
        default:
            before[i] = char(quint8(before[i]) & 0x7F);
            wanted[i] = '\xFF';
            break;
        }
    }
    Rig b;
    b.board.setEeprom(before);
    CHECK_OK(b.start());
    CHECK_OK(b.download(3));

    // The 512 bytes and then 0xFF minus their 8-bit sum.
    QVERIFY(b.link.sendEepromCommand(1));
    const QByteArray raw = b.peer.read(kEepromSize + 1, 10000);
    QCOMPARE(raw.size(), kEepromSize + 1);
    QCOMPARE(raw.left(kEepromSize), before);
    quint8 sum = 0;
    for (char c : before)
        sum = quint8(sum + quint8(c));
    QCOMPARE(quint8(raw.back()), quint8(~sum));

    auto read = b.link.readEeprom();
    QVERIFY2(read, qPrintable(b.link.error()));
    QCOMPARE(*read, before);

    const auto answers = b.link.programEeprom(wanted);
    QVERIFY2(answers, qPrintable(b.link.error()));
    QCOMPARE(*answers, wanted);
    QCOMPARE(b.board.eeprom(), wanted);

    const auto erased = b.link.eraseEeprom();
    QVERIFY2(erased, qPrintable(b.link.error()));
    QCOMPARE(*erased, quint8(0xFF));
    read = b.link.readEeprom();
    QVERIFY2(read, qPrintable(b.link.error()));
    QCOMPARE(*read, QByteArray(kEepromSize, '\xFF'));

    QCOMPARE(b.stat("eeprom_early_ends"), 0u);
    QCOMPARE(b.stat("eeprom_latched_reads"), 0u);
}

// Bytes that are not a command are dropped; a repeated 0xB6 still leads to
// its command.
void TstLoaders::eepromStrayBytes()
{
    const QByteArray contents(kEepromSize, '\x42');
    Rig b;
    b.board.setEeprom(contents);
    CHECK_OK(b.start());
    CHECK_OK(b.download(3));

    QVERIFY(b.peer.write(QByteArray::fromHex("01 02 B6 07 03 B6 00")));
    QCOMPARE(b.peer.read(1, 300), QByteArray());
    QVERIFY(b.peer.write(QByteArray::fromHex("B6")));
    const auto read = b.link.readEeprom(); // B6 01 after the lone B6
    QVERIFY2(read, qPrintable(b.link.error()));
    QCOMPARE(*read, contents);
}

void TstLoaders::eepromLoaderSpeaksFirst_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("config");
    QTest::addColumn<bool>("speaks"); // CONFIG unasked, then nothing more
    QTest::newRow("a1, EEON set: silent as ever") << "a1" << 0x0D << false;
    QTest::newRow("a1, EEON clear") << "a1" << 0x0C << true;
    QTest::newRow("e9, EEON set") << "e9" << 0x0F << false;
    QTest::newRow("e1, EEON clear") << "e1" << 0x0C << true;
    QTest::newRow("e2, EEPROM at F800") << "e2" << 0xFF << true;
    QTest::newRow("e2, EEPROM at 0800: CONFIG as an E9's") << "e2" << 0x0F << true;
    QTest::newRow("e2, EEPROM at 0800, EEON clear") << "e2" << 0x0E << true;
}

// Where B600-B7FF holds no EEPROM the loader says CONFIG first and then
// does nothing asked of it; where it does, it is silent until asked.
void TstLoaders::eepromLoaderSpeaksFirst()
{
    QFETCH(QString, chip);
    QFETCH(int, config);
    QFETCH(bool, speaks);
    QRandomGenerator rng(0x3E0);
    const QByteArray contents = randomBytes(rng, chip == QLatin1String("e2") ? 2048 : 512);
    Rig b;
    b.board.setChip(chip);
    b.board.setConfig(quint8(config));
    b.board.setEeprom(contents);
    CHECK_OK(b.start());
    CHECK_OK(b.download(3));
    // Settled: the loader runs (an E boot ROM has seen its idle line) and
    // whatever it said unasked has left.
    QVERIFY(b.board.settle());
    if (!speaks) {
        const auto read = b.link.readEeprom();
        QVERIFY2(read, qPrintable(b.link.error()));
        QCOMPARE(*read, contents.left(kEepromSize));
        return;
    }
    QCOMPARE(b.peer.read(2, 200), QByteArray(1, char(config)));
    // Read, program and erase go unanswered and change nothing.
    QVERIFY(b.peer.write(QByteArray::fromHex("B601") + QByteArray::fromHex("B602") + QByteArray(16, '\0')
                         + QByteArray::fromHex("B603")));
    QVERIFY(b.board.settle());
    QCOMPARE(b.peer.read(1, 200), QByteArray());
    QCOMPARE(b.board.eeprom(), contents);
    QCOMPARE(b.board.config(), config);
}

void TstLoaders::config_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("unchanged") << 0x0D << 0x0D;
    QTest::newRow("bits raised: erase, program") << 0x09 << 0x0F;
    QTest::newRow("bits cleared") << 0x0F << 0x0A;
    QTest::newRow("all bits raised: erase only") << 0x00 << 0x0F;
}

// The new value lands in the CONFIG cell and is what the chip reports after
// the next reset.
void TstLoaders::config()
{
    QFETCH(int, before);
    QFETCH(int, after);
    Rig b;
    b.board.setConfig(quint8(before));
    CHECK_OK(b.start());
    CHECK_OK(b.download(1));

    auto value = b.link.readConfig();
    QVERIFY2(value, qPrintable(b.link.error()));
    QCOMPARE(int(*value), before);
    QVERIFY(b.link.writeConfig(quint8(after)));
    QTRY_COMPARE_WITH_TIMEOUT(b.board.config(), after, 10000);

    CHECK_OK(b.reset());
    CHECK_OK(b.download(1));
    value = b.link.readConfig();
    QVERIFY2(value, qPrintable(b.link.error()));
    QCOMPARE(int(*value), after);
    QCOMPARE(b.stat("eeprom_early_ends"), 0u);
}

void TstLoaders::watchdog_data()
{
    QTest::addColumn<int>("loader");
    QTest::newRow("KTR1") << 1;
    QTest::newRow("KTR2") << 2;
    QTest::newRow("KTR3") << 3;
    QTest::newRow("KTR4") << 4;
    QTest::newRow("control: a loop that never serves it") << 0;
}

// With the watchdog on, each loader waits on the PC for many watchdog
// periods and still carries out its conversation afterwards.
void TstLoaders::watchdog()
{
    QFETCH(int, loader);
    Rig b;
    b.board.setConfig(kConfigWatchdogOn);
    b.board.setEeprom(QByteArray(8, '\x00') + QByteArray(kEepromSize - 8, '\x5A'));
    // The chip keeps the watchdog off in the special modes; --cop lets
    // CONFIG's NOCOP rule there too, from the loader's first instruction.
    CHECK_OK(b.start({QStringLiteral("--cop")}));
    QByteArray spin(LoaderLink::kLoaderSize, '\xFF');
    spin[0] = '\x20'; // bra .
    spin[1] = '\xFE';
    QVERIFY2(loader ? b.link.download(loader) : b.link.download(spin, false), qPrintable(b.link.error()));
    if (loader == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(b.stat("cop_resets") > 0, 10000);
        return;
    }
    std::optional<quint8> config;
    if (loader == 1) {
        config = b.link.readConfig();
        QVERIFY2(config, qPrintable(b.link.error()));
    }
    // Let the board wait through plenty of watchdog periods (16 ms each).
    QCOMPARE(b.peer.read(1, 500), QByteArray());
    switch (loader) {
    case 1:
        QVERIFY(b.link.writeConfig(quint8(*config | 0x02)));
        QTRY_COMPARE_WITH_TIMEOUT(b.board.config(), int(*config | 0x02), 10000);
        break;
    case 2: {
        const QByteArray data(kBlock, '\x11');
        const auto answer = b.link.programBlock(0xE000, data);
        QVERIFY2(answer, qPrintable(b.link.error()));
        QCOMPARE(*answer, LoaderLink::blockChecksum(0xE000, data));
        break;
    }
    case 3: {
        // Bytes that need an erase and a program: two programming times
        // back to back, longer than one watchdog period.
        const QByteArray data(kEepromSize, '\x5A');
        const auto answers = b.link.programEeprom(data);
        QVERIFY2(answers, qPrintable(b.link.error()));
        QCOMPARE(*answers, data);
        break;
    }
    case 4:
        QVERIFY2(b.link.readRange(0x8000, 0x80FF), qPrintable(b.link.error()));
        break;
    }
    QCOMPARE(b.stat("cop_resets"), 0u);
}

QTEST_GUILESS_MAIN(TstLoaders)
#include "tst_loaders.moc"
