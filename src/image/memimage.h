#pragma once
// Helpers on the memory image and the hex text the program reads and shows.
// None of them reports an error: out-of-range arguments are kept inside the
// image or read as 0, so no caller can reach outside MemBuffer.

#include "state/imagestate.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace holvar {

// Sets MemBuffer[StartFill..EndFill] to FillValue; nothing when StartFill > EndFill.
// Bounds outside 0..0xFFFF are clamped to the image.
void FillBuffer(ImageState &image, int32_t StartFill, int32_t EndFill, uint8_t FillValue);

// Checksum = (Checksum + upvalue) mod 256; returns the new Checksum.
uint8_t UpdateChecksum(ImageState &image, int16_t upvalue);

// Value of one hex digit given as text; anything else (also "") is 0.
uint8_t tohex(QStringView number);

// 255 when number is the code of a hex digit, else 0.
uint8_t NumberType(int16_t number);

// Reads hex digits of HStr from position NDX; the digit count follows nbytes
// and the length of the whole text (2: up to 4 digits, else up to 2).
// A non-digit or a position past the end counts as 0.
int32_t StrHexNum(QStringView HStr, int16_t NDX, uint8_t nbytes);

// Upper-case hex of hbyte (low 16 bits), left-filled with "0" to padd characters.
QString HexString(int16_t padd, int32_t hbyte);

// A hex address or byte as the user writes it: C000, 0xC000 or $C000, 1-4
// digits, spaces around allowed. Nothing for anything else.
std::optional<int32_t> parseHexAddress(QStringView text);

// Value of a hex digit character, 0 for any other byte. The S-record code
// uses this table directly on the file's bytes.
inline uint8_t hexDigitValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    return 0;
}

// How many digits StrHexNum reads for a text of length L.
inline int hexDigitCount(qsizetype L, uint8_t nbytes)
{
    if (L <= 1)
        return 1;
    if (nbytes == 2 && L < 4)
        return int(L);
    return nbytes == 2 ? 4 : 2;
}

} // namespace holvar
