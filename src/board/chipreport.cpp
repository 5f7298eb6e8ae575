#include "board/chipreport.h"

#include "board/bootloader.h"
#include "image/memimage.h"
#include "platform/platform.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

namespace holvar {

namespace {

// PACTL read back with I4/O5 set: what the loaders answer the PC's 0x00
// with on each family.
constexpr uint8_t kAPartAnswer = 0x00;
constexpr uint8_t kEPartAnswer = 0x04;
constexpr uint8_t kRomon = 0x02;
constexpr uint8_t kEeon = 0x01;
constexpr int32_t kRomStart = 0xD000; // the E9's 12 KiB, up to FFFF
constexpr int32_t kE2EepromSize = 0x0800;

int32_t e2EepromStart(uint8_t config) { return ((config >> 4) << 12) | 0x0800; }

QString range(int32_t first, int32_t last)
{
    return QStringLiteral("%1-%2").arg(HexString(4, first), HexString(4, last));
}

} // namespace

HiddenCode hiddenCodeFor(uint8_t config)
{
    HiddenCode h;
    h.config = config;
    // Bits 7..4 read 0 on every part but the E2, where they place its EEPROM.
    if (config & 0xF0) {
        if (config & kEeon) {
            h.first = e2EepromStart(config);
            h.last = h.first + kE2EepromSize - 1;
        }
    } else if (config & kRomon) {
        h.first = kRomStart;
        h.last = 0xFFFF;
        h.rom = true;
    }
    return h;
}

bool chipConfigFollows(uint8_t answer) { return answer == kEPartAnswer; }

ChipReport chipReportFrom(uint8_t answer, std::optional<uint8_t> config)
{
    ChipReport chip;
    // Any other answer is a loader with nothing to say of the chip.
    if (answer == kAPartAnswer)
        chip.family = ChipReport::APart;
    else if (answer == kEPartAnswer)
        chip.family = ChipReport::EPart;
    chip.config = config;
    return chip;
}

HiddenCode hiddenCodeFor(const ChipReport &chip)
{
    if (chip.family != ChipReport::EPart || !chip.config)
        return {};
    return hiddenCodeFor(*chip.config);
}

std::optional<bool> eepromOverCode(const ChipReport &chip)
{
    if (!chip.config)
        return std::nullopt;
    // Bits 7..4 read 0 on every part but the E2, which keeps its EEPROM
    // where they put it. An E2 that they put at 0800 reads as an E9.
    if (*chip.config & 0xF0)
        return false;
    return (*chip.config & kEeon) != 0;
}

BoardResult takeChipReport(AppContext &ctx, ChipReport &chip)
{
    const uint8_t answer = ctx.link.RxByte;
    std::optional<uint8_t> config;
    if (chipConfigFollows(answer)) {
        if (BoardResult r = ctx.serial->takeByte(); !r.ok())
            return r;
        config = ctx.link.RxByte;
    }
    chip = chipReportFrom(answer, config);
    return BoardResult::done();
}

QString hiddenCodeText(const HiddenCode &hidden)
{
    const QString what = hidden.rom ? QStringLiteral("ROM") : QStringLiteral("EEPROM");
    const QString bit = hidden.rom ? QStringLiteral("ROMON") : QStringLiteral("EEON");
    QString text = QStringLiteral("The chip's own %1 covers %2 (CONFIG %3, %4 set), so the code memory there can be "
                                  "neither programmed nor read. Untick %4 in Tools > Configure HC11, reset the board "
                                  "and try again.")
                       .arg(what, range(hidden.first, hidden.last), HexString(2, hidden.config), bit);
    // An E2 with its EEPROM at 0800 shows the loaders the same CONFIG as an
    // E9; it has no ROM, and ROMON does nothing there but this refusal.
    if (hidden.rom)
        text += QStringLiteral(" (A 68HC811E2 has no ROM and reads the same here: ROMON does nothing on it, so "
                               "untick it there too.)");
    return text;
}

QString eepromOverCodeText(uint8_t config, int32_t first, int32_t last)
{
    return QStringLiteral("The chip's own EEPROM covers B600-B7FF (CONFIG %1, EEON set), so the blocks at %2 can be "
                          "neither programmed nor verified there. Untick EEON in Tools > Configure HC11, reset the "
                          "board and try again; for the EEPROM itself use Tools > Internal EEPROM Utilities.")
        .arg(HexString(2, config), range(first, last));
}

QString eepromElsewhereText(uint8_t config)
{
    const int32_t first = e2EepromStart(config);
    return QStringLiteral("This chip keeps its 2 KiB EEPROM at %1 (CONFIG %2%3), not at B600-B7FF where the "
                          "EEPROM utilities work: nothing was read or written.")
        .arg(range(first, first + kE2EepromSize - 1), HexString(2, config),
             (config & kEeon) ? QString() : QStringLiteral(", EEON clear: switched off"));
}

QString eepromOffText(uint8_t config)
{
    return QStringLiteral("The chip's internal EEPROM is switched off: CONFIG's EEON bit is clear (CONFIG %1), so "
                          "B600-B7FF holds no EEPROM. Nothing was read, programmed or erased. Tick EEON in "
                          "Tools > Configure HC11, reset the board and try again.")
        .arg(HexString(2, config));
}

QString eepromAwayText(uint8_t config)
{
    // The loader speaks unasked only when B600-B7FF holds no EEPROM: with
    // EEON set (or bits 7..4 placing it) that can only be the E2's.
    if ((config & 0xF0) || (config & kEeon))
        return eepromElsewhereText(config);
    return eepromOffText(config);
}

BoardResult sendEepromLoader(AppContext &ctx)
{
    if (BoardResult r = sendBootloader(ctx, 0, QStringLiteral("KTR3.DAT")); !r.ok())
        return r;
    // The download's end waited out the E boot ROMs' idle time, after which
    // the loader starts and its word leaves at once: by now it is here, or
    // it is not coming.
    if (ctx.link.RxCount <= 0)
        return BoardResult::done();
    SerialLink &link = *ctx.serial;
    if (BoardResult r = link.takeByte(); !r.ok())
        return r;
    const BoardResult away = tell(
        ctx, BoardResult::failed(BoardResult::Kind::Refused, eepromAwayText(ctx.link.RxByte), MsgIcon::Exclamation));
    link.open(QStringLiteral("9600"));
    link.ClearRxRing();
    return away;
}

uint8_t SendEepromLoader(AppContext &ctx)
{
    const BoardResult r = sendEepromLoader(ctx);
    return r.ok() ? 0 : r.kind == BoardResult::Kind::Refused ? 2 : 1;
}

} // namespace holvar
