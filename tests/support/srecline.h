#pragma once
// One S1 line, formatted here so that a test does not lean on the program's
// own S-record writer.

#include <QByteArray>
#include <cstdint>

namespace holvar::test {

inline QByteArray s1Record(int address, const QByteArray &data, const QByteArray &lineEnd = "\n")
{
    unsigned sum = unsigned(data.size() + 3) + unsigned(address >> 8) + unsigned(address & 0xFF);
    QByteArray line = "S1" + QByteArray::number(data.size() + 3, 16).rightJustified(2, '0')
                      + QByteArray::number(address, 16).rightJustified(4, '0') + data.toHex();
    for (const char c : data)
        sum += uint8_t(c);
    line += QByteArray::number(~sum & 0xFF, 16).rightJustified(2, '0');
    return line.toUpper() + lineEnd;
}

} // namespace holvar::test
