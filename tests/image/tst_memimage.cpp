#include "image/memimage.h"

#include <QtTest>

using namespace holvar;

class TestMemImage : public QObject {
    Q_OBJECT
private slots:
    void fillBuffer_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("firstSet");   // -1: nothing set
        QTest::addColumn<int>("lastSet");
        QTest::newRow("reversed bounds") << 10 << 5 << -1 << -1;
        QTest::newRow("one byte") << 7 << 7 << 7 << 7;
        QTest::newRow("whole image") << 0 << 0xFFFF << 0 << 0xFFFF;
        QTest::newRow("clamped below") << -20 << 3 << 0 << 3;
        QTest::newRow("clamped above") << 0xFFF0 << 0x10010 << 0xFFF0 << 0xFFFF;
        QTest::newRow("wholly outside") << 0x10000 << 0x20000 << -1 << -1;
    }
    void fillBuffer()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, firstSet);
        QFETCH(int, lastSet);
        ImageState image;
        image.MemBuffer.fill(0x11);
        const ImageState before = image;
        FillBuffer(image, from, to, 0xFF);
        for (int a = 0; a <= 0xFFFF; ++a) {
            const bool inside = firstSet >= 0 && a >= firstSet && a <= lastSet;
            QVERIFY2(image.MemBuffer[a] == (inside ? 0xFF : 0x11), qPrintable(QString::number(a, 16)));
        }
        QCOMPARE(image.MainBufStart, before.MainBufStart);
        QCOMPARE(image.MainBufEnd, before.MainBufEnd);
        QCOMPARE(image.Checksum, before.Checksum);
    }

    void updateChecksum_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("upvalue");
        QTest::addColumn<int>("expected");
        QTest::newRow("wraps") << 0xF0 << 0x20 << 0x10;
        QTest::newRow("address sum") << 0x23 << 0xFF + 0xE0 << 0x02;
        QTest::newRow("largest address sum") << 0xFF << 510 << 0xFD;
    }
    void updateChecksum()
    {
        QFETCH(int, seed);
        QFETCH(int, upvalue);
        QFETCH(int, expected);
        ImageState image;
        image.Checksum = uint8_t(seed);
        QCOMPARE(int(UpdateChecksum(image, int16_t(upvalue))), expected);
        QCOMPARE(int(image.Checksum), expected);
    }

    void tohexAndNumberType_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("isDigit");
        QTest::newRow("7") << "7" << 7 << true;
        QTest::newRow("c") << "c" << 12 << true;
        QTest::newRow("G") << "G" << 0 << false;
        QTest::newRow("empty") << "" << 0 << false;
        // Both ends of each digit run and the codes just outside them.
        for (const char c : {'/', '0', '9', ':', '@', 'A', 'F', 'G', '`', 'a', 'f', 'g'}) {
            const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            const int value = !digit ? 0 : c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            QTest::addRow("code %d", c) << QString(QLatin1Char(c)) << value << digit;
        }
        QTest::newRow("non-Latin digit") << QString(QChar(0x0661)) << 0 << false;
    }
    void tohexAndNumberType()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, isDigit);
        QCOMPARE(int(tohex(text)), value);
        if (!text.isEmpty())
            QCOMPARE(int(NumberType(int16_t(text.front().unicode()))), isDigit ? 255 : 0);
    }

    void strHexNum_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ndx");
        QTest::addColumn<int>("nbytes");
        QTest::addColumn<int>("expected");
        QTest::newRow("2 digits of a 2-char text") << "1F" << 0 << 2 << 0x1F;
        QTest::newRow("1 digit of a 1-char text") << "5" << 0 << 2 << 5;
        QTest::newRow("3 digits of a 3-char text") << "ABC" << 0 << 2 << 0xABC;
        QTest::newRow("4 digits from 1") << "12345" << 1 << 2 << 0x2345;
        QTest::newRow("past the end is 0") << "E0" << 1 << 2 << 0;
        QTest::newRow("count field") << "S1130000" << 2 << 1 << 0x13;
        QTest::newRow("non-digit is 0") << "G1" << 0 << 1 << 1;
        QTest::newRow("lower case") << "ffee" << 0 << 2 << 0xFFEE;
        QTest::newRow("short tail") << "S1130000A" << 8 << 1 << 0xA0;
        QTest::newRow("empty") << "" << 0 << 2 << 0;
        QTest::newRow("other nbytes reads 2") << "1234" << 0 << 3 << 0x12;
    }
    void strHexNum()
    {
        QFETCH(QString, text);
        QFETCH(int, ndx);
        QFETCH(int, nbytes);
        QFETCH(int, expected);
        QCOMPARE(StrHexNum(text, int16_t(ndx), uint8_t(nbytes)), expected);
    }

    void hexString_data()
    {
        QTest::addColumn<int>("padd");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("address") << 4 << 0x1A << "001A";
        QTest::newRow("byte") << 2 << 0x1A << "1A";
        QTest::newRow("zero unpadded") << 0 << 0 << "0";
        QTest::newRow("never cut") << 2 << 0x1234 << "1234";
        QTest::newRow("three digits") << 2 << 0xABC << "ABC";
        QTest::newRow("leading zero of an address") << 4 << 0x100 << "0100";
        QTest::newRow("top address") << 4 << 0xFFFF << "FFFF";
        QTest::newRow("above 16 bits keeps the low 16") << 0 << 0x1F00A << "F00A";
    }
    void hexString()
    {
        QFETCH(int, padd);
        QFETCH(int, value);
        QFETCH(QString, expected);
        QCOMPARE(HexString(int16_t(padd), value), expected);
    }
};

QTEST_APPLESS_MAIN(TestMemImage)
#include "tst_memimage.moc"
