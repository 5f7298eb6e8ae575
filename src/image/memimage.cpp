#include "image/memimage.h"

#include <algorithm>

namespace holvar {

void FillBuffer(ImageState &image, int32_t StartFill, int32_t EndFill, uint8_t FillValue)
{
    const int32_t first = std::max<int32_t>(StartFill, 0);
    const int32_t last = std::min<int32_t>(EndFill, 0xFFFF);
    if (first > last)
        return;
    std::fill(image.MemBuffer.begin() + first, image.MemBuffer.begin() + last + 1, FillValue);
}

uint8_t UpdateChecksum(ImageState &image, int16_t upvalue)
{
    image.Checksum = uint8_t(image.Checksum + upvalue);
    return image.Checksum;
}

uint8_t tohex(QStringView number)
{
    if (number.size() != 1)
        return 0;
    const char16_t c = number.front().unicode();
    return c < 0x80 ? hexDigitValue(uint8_t(c)) : 0;
}

uint8_t NumberType(int16_t number)
{
    const bool digit = (number >= '0' && number <= '9') || (number >= 'A' && number <= 'F')
                       || (number >= 'a' && number <= 'f');
    return digit ? 255 : 0;
}

int32_t StrHexNum(QStringView HStr, int16_t NDX, uint8_t nbytes)
{
    const int digits = hexDigitCount(HStr.size(), nbytes);
    int32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const qsizetype pos = qsizetype(NDX) + i;
        const uint8_t nibble = pos >= 0 && pos < HStr.size() ? tohex(HStr.mid(pos, 1)) : 0;
        value = value * 16 + nibble;
    }
    return value;
}

QString HexString(int16_t padd, int32_t hbyte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int count = hbyte < 0x10 ? 1 : hbyte < 0x100 ? 2 : hbyte < 0x1000 ? 3 : 4;
    QString text(std::max<int>(count, padd), QLatin1Char('0'));
    uint32_t rest = uint32_t(hbyte);
    for (qsizetype i = text.size() - 1, n = 0; n < count; --i, ++n) {
        text[i] = QLatin1Char(kDigits[rest & 0xF]);
        rest >>= 4;
    }
    return text;
}

std::optional<int32_t> parseHexAddress(QStringView text)
{
    QStringView digits = text.trimmed();
    if (digits.startsWith(u"0x", Qt::CaseInsensitive))
        digits = digits.mid(2);
    else if (digits.startsWith(u'$'))
        digits = digits.mid(1);
    if (digits.isEmpty() || digits.size() > 4)
        return std::nullopt;
    int32_t value = 0;
    for (const QChar c : digits) {
        if (c.unicode() >= 0x80 || NumberType(int16_t(c.unicode())) != 255)
            return std::nullopt;
        value = value * 16 + hexDigitValue(uint8_t(c.unicode()));
    }
    return value;
}

} // namespace holvar
