// Arbitrary bytes as an S-record file: the reader must end with a result,
// keep every write inside MemBuffer, and whatever it loaded must survive a
// write and a second read unchanged.
#include "image/srecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace holvar;

namespace {

struct Guarded {
    std::array<uint8_t, 256> before{};
    ImageState image;
    std::array<uint8_t, 256> after{};
};

void check(bool ok)
{
    if (!ok)
        abort();
}

ByteSource source(const uint8_t *data, std::size_t size, std::size_t chunk)
{
    return [data, size, chunk, pos = std::size_t(0)](char *dst, std::size_t max) mutable {
        const std::size_t n = std::min({max, chunk, size - pos});
        memcpy(dst, data + pos, n);
        pos += n;
        return n;
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static auto *first = new Guarded;
    static auto *second = new Guarded;
    // The buffers keep the last run's bytes: a load needs no clean image.
    for (Guarded *g : {first, second}) {
        g->before.fill(0x5A);
        g->after.fill(0x5A);
        g->image.MainBufStart = g->image.MainBufEnd = -1;
        g->image.RangeStart = 0xE000;
        g->image.RangeEnd = 0xFFFF;
        g->image.Checksum = 0;
    }

    // The first byte picks how the input is cut into reads.
    const std::size_t chunk = size ? 1 + data[0] % 97 : 1;
    SRecordReader reader(source(data, size, chunk));
    double last = 0;
    const uint8_t result = loadS19Records(first->image, reader, [&](double p) {
        check(std::isfinite(p) && p > last);
        last = p;
    });
    ImageState &image = first->image;
    check(result <= 1);
    check(image.MainBufStart >= 0 && image.MainBufStart <= 0xFFFF);
    check(image.MainBufEnd >= 0x000F && image.MainBufEnd <= 0xFFFF);
    check(image.RangeStart == 0xE000 && image.RangeEnd == 0xFFFF && image.Checksum == 0);
    check(reader.RecordLine.size() <= SRecordReader::kKeptLineChars);

    const int32_t from = image.MainBufStart, to = image.MainBufEnd;
    const std::string text = formatS19Records(image, from, to);
    SRecordReader again(source(reinterpret_cast<const uint8_t *>(text.data()), text.size(), 4096));
    check(loadS19Records(second->image, again) == 0);
    if (from <= to)
        check(std::equal(image.MemBuffer.begin() + from, image.MemBuffer.begin() + to + 1,
                         second->image.MemBuffer.begin() + from));

    for (const Guarded *g : {first, second})
        check(std::all_of(g->before.begin(), g->before.end(), [](uint8_t b) { return b == 0x5A; })
              && std::all_of(g->after.begin(), g->after.end(), [](uint8_t b) { return b == 0x5A; }));
    return 0;
}
