#include "membuf/verifycode.h"

#include "board/codememory.h"
#include "image/memimage.h"
#include "membuf/eepfrm.h"
#include "membuf/gridtools.h"
#include "membuf/membuffer.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <algorithm>
#include <memory>

namespace holvar {

namespace {

constexpr int32_t kBlock = 64;

} // namespace

std::vector<int32_t> codeDifferences(const ImageState &image, const ImageState &board, int32_t first, int32_t last)
{
    std::vector<int32_t> out;
    for (int32_t a = std::max(first, 0); a <= std::min(last, 0xFFFF); ++a)
        if (image.MemBuffer[size_t(a)] != board.MemBuffer[size_t(a)])
            out.push_back(a);
    return out;
}

void mnuVerify_Click(AppContext &ctx)
{
    const BoardCommand command(ctx);
    if (!command.started())
        return;
    const TerminalOff off(ctx);
    ImageState &image = ctx.image;
    const int32_t first = std::max(image.MainBufStart, 0);
    const int32_t last = std::min(image.MainBufEnd, 0xFFFF);
    if (last < first) {
        ctx.platform.message(QStringLiteral("Verify: the range in use is empty."), MsgIcon::Exclamation);
        return;
    }

    // The read lands in the image: what it brings is taken out and the
    // image put back as it was, whatever way the read ended.
    const auto kept = std::make_unique<ImageState>(image);
    CodeTransfer t;
    {
        const BusyWork work(ctx);
        t = readCodeBlocks(ctx, {{first & ~(kBlock - 1), last | (kBlock - 1)}});
    }
    const auto board = std::make_unique<ImageState>(image);
    image = *kept;
    if (t.outcome != CodeTransfer::Done || ctx.shuttingDown) {
        // The download or the primitive has said why, if anything.
        return;
    }

    std::vector<int32_t> differ = codeDifferences(image, *board, first, last);
    const QString summary =
        differ.empty()
            ? QString(messages::kVerifyMatch).arg(last - first + 1)
            : QString(messages::kVerifyDiffer)
                  .arg(differ.size())
                  .arg(HexString(4, differ.front()), HexString(2, board->MemBuffer[size_t(differ.front())]),
                       HexString(2, image.MemBuffer[size_t(differ.front())]));
    ctx.platform.message(summary, differ.empty() ? MsgIcon::Information : MsgIcon::Exclamation);

    // The grid from the image, then the marks over it; the window keeps
    // both as it opens.
    EEPFrm &w = eepFrm(ctx);
    const int32_t count = last - image.MainBufStart + 1;
    w.DrawGrid1(int16_t(std::min<int32_t>((count + 15) / 16, 4096) + 1));
    DisplayGridData(ctx, image.MainBufStart, count);
    w.tools().showDifferences(std::move(differ), summary);
    ctx.dialog.GridMode = 1;
    ShowMemBuffer(ctx);
}

} // namespace holvar
