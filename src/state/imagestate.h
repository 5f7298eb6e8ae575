#pragma once
// The PC's copy of the HC11 address space and the ranges that go with it.
// Plain data; the helpers that work on it live in image/memimage.h.

#include <array>
#include <cstdint>

namespace holvar {

struct ImageState {
    std::array<uint8_t, 65536> MemBuffer{};   // index = HC11 address; 0 at start
    int32_t MainBufStart = 0xE000;           // range in use, both inclusive
    int32_t MainBufEnd = 0xFFFF;
    int32_t RangeStart = 0xE000;             // read range of Read Code Memory
    int32_t RangeEnd = 0xFFFF;
    uint8_t Checksum = 0;                    // shared running checksum
};

} // namespace holvar
