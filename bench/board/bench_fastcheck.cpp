// The fast line's checks as the PC and the loader apply them, against the
// errors a line makes: 10^7 random frames per class (write packets, read
// requests, read answers and write answers), each spoiled once, and how many
// the receiver takes for good with other contents (goal 0 in every class).
// Then random bytes: how often they pass for a frame (goal at most 2^-16).
//   bench_fastcheck [FRAMES]    (default 10000000 per class and kind)

#include "board/fastline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <random>

using namespace holvar;

namespace {

enum Spoil { Flip1, Flip2, Flip3, Burst16, Zero, Swap, Lost, Doubled, kSpoils };
const char *kSpoilNames[] = {"1 bit", "2 bits", "3 bits", "burst <= 16", "byte to 00", "swap", "lost", "doubled"};
enum Kind { WritePacket, ReadRequest, ReadAnswer, WriteAnswer, kKinds };
const char *kKindNames[] = {"write packet", "read request", "read answer", "write answer"};

struct Frame {
    QByteArray bytes;
    int32_t address = 0;
    QByteArray page; // a write's 64 bytes
};

Frame makeFrame(Kind kind, std::mt19937_64 &rng)
{
    Frame f;
    f.address = 0x8000 + 64 * int32_t(rng() % 512);
    f.page.resize(64);
    for (char &c : f.page)
        c = char(rng());
    const auto *data = reinterpret_cast<const uint8_t *>(f.page.constData());
    switch (kind) {
    case WritePacket: f.bytes = fast::packet(f.address, data); break;
    case ReadRequest: f.bytes = fast::packet(f.address, nullptr); break;
    case ReadAnswer:
        f.bytes = QByteArray(1, char(fast::kRead));
        f.bytes.append(char(f.address >> 8)).append(char(f.address & 0xFF)).append(f.page);
        appendCheck(f.bytes);
        break;
    case WriteAnswer: {
        const uint16_t c = fast::writtenCheck(f.address, data);
        f.bytes = QByteArray(1, char(fast::kWritten));
        f.bytes.append(char(f.address >> 8)).append(char(f.address & 0xFF));
        f.bytes.append(char(c >> 8)).append(char(c & 0xFF)).append(char(kMark1)).append(char(kMark2));
        break;
    }
    default: break;
    }
    return f;
}

// The byte that follows a frame on the line: the next frame's first.
char nextFirst(Kind kind, std::mt19937_64 &rng)
{
    if (kind == WritePacket || kind == ReadRequest) {
        const char firsts[] = {char(fast::kWritePacket), char(fast::kReadPacket), 0x00};
        return firsts[rng() % 3];
    }
    const char firsts[] = {char(fast::kWritten), char(fast::kRead), char(fast::kNotTaken), char(fast::kRefusedCheck),
                           char(fast::kRefusedAddress)};
    return firsts[rng() % 5];
}

QByteArray spoil(QByteArray b, Spoil s, std::mt19937_64 &rng)
{
    const int n = int(b.size());
    auto bit = [&](int at) { b[at / 8] = char(b[at / 8] ^ (1 << (at % 8))); };
    switch (s) {
    case Flip1: bit(int(rng() % (8 * n))); break;
    case Flip2:
    case Flip3: {
        std::vector<int> bits;
        while (int(bits.size()) < (s == Flip2 ? 2 : 3)) {
            const int at = int(rng() % (8 * n));
            if (std::find(bits.begin(), bits.end(), at) == bits.end())
                bits.push_back(at);
        }
        for (const int at : bits)
            bit(at);
        break;
    }
    case Burst16: {
        const int len = 2 + int(rng() % 15); // first and last bit flipped
        const int start = int(rng() % (8 * n - len + 1));
        bit(start);
        bit(start + len - 1);
        for (int i = start + 1; i < start + len - 1; ++i)
            if (rng() & 1)
                bit(i);
        break;
    }
    case Zero: {
        int at = int(rng() % n);
        while (b[at] == 0)
            at = int(rng() % n);
        b[at] = 0;
        break;
    }
    case Swap: {
        int at = int(rng() % (n - 1));
        while (b[at] == b[at + 1])
            at = int(rng() % (n - 1));
        std::swap(b[at], b[at + 1]);
        break;
    }
    case Lost: b.remove(int(rng() % n), 1); break;
    case Doubled: {
        const int at = int(rng() % n);
        b.insert(at, b[at]);
        break;
    }
    default: break;
    }
    return b;
}

// What the receiver makes of the line: true when it takes a frame of this
// kind for good whose contents differ from what was sent.
bool passesWrong(Kind kind, const Frame &sent, const QByteArray &line)
{
    const int n = int(sent.bytes.size());
    if (line.size() < n)
        return false; // the receiver waits, then resynchronises
    const QByteArray got = line.left(n);
    if (got == sent.bytes)
        return false;
    switch (kind) {
    case WritePacket:
    case ReadRequest:
        // The loader: the length first, then the check and the marks.
        return got[0] == sent.bytes[0] && frameChecks(got);
    case ReadAnswer:
        return uint8_t(got[0]) == fast::kRead && got.mid(1, 2) == sent.bytes.mid(1, 2) && frameChecks(got);
    case WriteAnswer: {
        // The PC takes 'W' with its address, the marks and the check its own
        // page gives; anything else it sends again.
        const uint16_t c = fast::writtenCheck(sent.address, reinterpret_cast<const uint8_t *>(sent.page.constData()));
        const bool taken = uint8_t(got[0]) == fast::kWritten && got.mid(1, 2) == sent.bytes.mid(1, 2)
            && uint8_t(got[3]) == (c >> 8) && uint8_t(got[4]) == (c & 0xFF) && uint8_t(got[5]) == kMark1
            && uint8_t(got[6]) == kMark2;
        // A 'W' answer the PC takes says the page is written as sent: wrong
        // only if the board said something else.
        return taken;
    }
    default: return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long frames = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    std::mt19937_64 rng(1);
    QElapsedTimer timer;
    timer.start();
    std::printf("%ld spoiled frames per class and kind; undetected (taken for good, contents wrong):\n", frames);
    std::printf("%-14s", "");
    for (int k = 0; k < kKinds; ++k)
        std::printf(" %14s", kKindNames[k]);
    std::printf("\n");
    for (int s = 0; s < kSpoils; ++s) {
        std::printf("%-14s", kSpoilNames[s]);
        for (int k = 0; k < kKinds; ++k) {
            long undetected = 0;
            for (long i = 0; i < frames; ++i) {
                const Frame f = makeFrame(Kind(k), rng);
                QByteArray line = spoil(f.bytes, Spoil(s), rng);
                line.append(nextFirst(Kind(k), rng));
                line.append(char(rng()));
                if (passesWrong(Kind(k), f, line))
                    ++undetected;
            }
            std::printf(" %14ld", undetected);
        }
        std::printf("\n");
    }
    // Random bytes after a valid first byte: the check and the marks must
    // both come out right by chance; the check alone for comparison.
    long passed = 0;
    long checkOnly = 0;
    for (long i = 0; i < frames; ++i) {
        QByteArray b(fast::kWritePacket, '\0');
        for (char &c : b)
            c = char(rng());
        b[0] = char(fast::kWritePacket);
        if (frameChecks(b))
            ++passed;
        b[b.size() - 2] = char(kMark1);
        b[b.size() - 1] = char(kMark2);
        if (frameChecks(b))
            ++checkOnly;
    }
    std::printf("random write packets passing: %ld of %ld (goal at most 2^-16 = %.1f); with the marks "
                "given, the check alone: %ld (%.2e, 2^-16 = %.2e)\n",
                passed, frames, double(frames) / 65536.0, checkOnly, double(checkOnly) / double(frames),
                1.0 / 65536.0);
    std::printf("%.1f s\n", timer.elapsed() / 1000.0);
    return 0;
}
