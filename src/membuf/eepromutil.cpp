#include "membuf/eepromutil.h"

#include "board/bootloader.h"
#include "board/chipreport.h"
#include "board/internaleeprom.h"
#include "image/memimage.h"
#include "membuf/eepfrm.h"
#include "membuf/membuffer.h"
#include "platform/eventwait.h"
#include "platform/getfile.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/readbounds.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QPushButton>
#include <optional>

namespace holvar {

namespace {

const QString kBinFilter = QStringLiteral("Data Files (*.BIN)|*.BIN|All Files (*.*)|*.*");

void redraw(AppContext &ctx) { DisplayGridData(ctx, kEepromStart, kEepromSize); }

// A shorter file fills what it has; a longer one gives its first 512 bytes.
void readBinaryFile(AppContext &ctx, EEPFrm &w)
{
    ctx.files.DialogTitle = QStringLiteral("Select binary data file: ");
    ctx.files.DialogFilter = kBinFilter;
    ctx.files.DialogKind = FileKind::EepromImage;
    QString name;
    if (GetFile(ctx, 0, name) == 0 || !ctx.files.File)
        return;
    w.hide();
    ShownProgress progress(ctx, 10, 0, kEepromSize, QStringLiteral("Reading File... "), 1);
    QFileDevice &file = *ctx.files.File;
    QByteArray bytes;
    const ReadEnd end = readBounded(file, kEepromFileLimit, bytes);
    for (int32_t i = 0; i < kEepromSize && i < bytes.size(); ++i) {
        ctx.image.MemBuffer[size_t(kEepromStart + i)] = uint8_t(bytes[i]);
        setProgressValue(ctx, i + 1);
    }
    const bool failed = end == ReadEnd::Failed;
    const QString error = fileErrorText(ctx.files.FileName, file.errorString(), false);
    // Past the 512 bytes only a regular file says how many more it holds.
    const qint64 size = end != ReadEnd::PastLimit ? bytes.size() : file.isSequential() ? -1 : file.size();
    progress.hide();
    CloseFile(ctx, false);
    if (failed)
        ctx.platform.message(error, MsgIcon::Exclamation);
    else if (const QString told = binaryFileSizeText(QFileInfo(ctx.files.FileName).fileName(), size); !told.isEmpty())
        ctx.platform.message(told, MsgIcon::Exclamation);
    redraw(ctx);
    w.showModeless();
}

// Always exactly the 512 bytes; an old file is replaced only once complete.
void writeBinaryFile(AppContext &ctx)
{
    ctx.files.DialogTitle = QStringLiteral("Select file name to save binary data in: ");
    ctx.files.DialogFilter = kBinFilter;
    ctx.files.DialogKind = FileKind::EepromImage;
    QString name;
    if (GetFile(ctx, 3, name) == 0 || !ctx.files.File)
        return;
    ShownProgress progress(ctx, 10, 0, kEepromSize, QStringLiteral("Writing File... "), 1);
    QFileDevice &file = *ctx.files.File;
    bool ok = true;
    for (int32_t i = 0; i < kEepromSize && ok; ++i) {
        ok = file.putChar(char(ctx.image.MemBuffer[size_t(kEepromStart + i)]));
        setProgressValue(ctx, i + 1);
    }
    QString error = fileErrorText(ctx.files.FileName, file.errorString(), true);
    progress.hide();
    if (!CloseFile(ctx, ok, &error) || !ok)
        ctx.platform.message(error, MsgIcon::Exclamation);
}

QString eraseQuestion()
{
    return QStringLiteral(" - Press OK to Erase all of Internal EEPRROM.") + QChar(13)
           + QStringLiteral(" - Press CANCEL to abort");
}

} // namespace

QString binaryFileSizeText(const QString &fileName, qint64 size)
{
    if (size == kEepromSize)
        return {};
    if (size == 0)
        return QStringLiteral("%1 is empty: nothing was loaded.").arg(fileName);
    if (size > kEepromSize || size < 0)
        return QStringLiteral("%1 holds %2 bytes, the EEPROM 512: its first 512 were loaded, the rest left out.")
            .arg(fileName)
            .arg(size < 0 ? QStringLiteral("more than %1").arg(kEepromSize) : QString::number(size));
    return QStringLiteral("%1 holds %2 byte%3, the EEPROM 512: %4-%5 were loaded from it, %6-B7FF keep what "
                          "they held.")
        .arg(fileName)
        .arg(size)
        .arg(size == 1 ? QString() : QStringLiteral("s"))
        .arg(HexString(4, kEepromStart), HexString(4, int32_t(kEepromStart + size - 1)),
             HexString(4, int32_t(kEepromStart + size)));
}

void mnuEEPROM_Click(AppContext &ctx)
{
    // The loader stays on the board until Close: no other command meanwhile.
    const BoardCommand command(ctx);
    if (!command.started())
        return;
    const TerminalOff off(ctx);
    SerialLink &link = *ctx.serial;
    DialogState &dialog = ctx.dialog;
    {
        const BusyWork work(ctx);
        // The download hides its progress window however it ends.
        if (SendEepromLoader(ctx) != 0)
            return;
        EEPFrm &w = eepFrm(ctx);
        w.EraseButton().setEnabled(true);
        dialog.ButtonCode = 0;
        w.DrawGrid1(33);
        FillBuffer(ctx.image, kEepromStart, kEepromStart + kEepromSize - 1, 0xFF);
        if (ctx.settings.AutoReadEEP != 0)
            ReadEEPROM(ctx);
        redraw(ctx);
    }
    EEPFrm &w = eepFrm(ctx);
    w.showModeless();

    const auto clicked = [&dialog] { return Look{dialog.ButtonCode >= 1 && dialog.ButtonCode <= 6}; };
    for (;;) {
        waitUntil(ctx, clicked, Deadline::none(), Stops().onShutdown());
        // The main window's closing counts as Close; the port it closed
        // stays closed.
        if (dialog.ButtonCode == 1 || ctx.shuttingDown) {
            w.hide();
            if (!ctx.shuttingDown) {
                // What a stopped read still sends would land in the terminal.
                settleLoader(ctx);
                link.OpenPort(QStringLiteral("9600"));
                link.ClearRxRing();
            }
            return;
        }
        // One command at a time: the window takes no other meanwhile.
        std::optional<WindowCommand> windowCommand;
        if (dialog.ButtonCode >= 2 && dialog.ButtonCode <= 6)
            windowCommand.emplace(ctx);
        if (dialog.ButtonCode == 5) {
            dialog.ButtonCode = 0;
            readBinaryFile(ctx, w);
        }
        if (dialog.ButtonCode == 6) {
            dialog.ButtonCode = 0;
            writeBinaryFile(ctx);
        }
        if (dialog.ButtonCode == 2) {
            w.hide();
            dialog.ButtonCode = 0;
            ReadEEPROM(ctx);
            redraw(ctx);
            w.showModeless();
        }
        if (dialog.ButtonCode == 3) {
            dialog.ButtonCode = 0;
            ProgramEEPROM(ctx);
        }
        if (dialog.ButtonCode == 4) {
            const MsgResult answer =
                ctx.platform.messageBox({eraseQuestion(), kAppTitle, MsgIcon::None, MsgButtons::OkCancel});
            dialog.ButtonCode = answer == MsgResult::Ok ? 1 : 2;
            if (dialog.ButtonCode == 1) {
                w.hide();
                const uint8_t failed = EraseEEPROM(ctx);
                // Not after a refusal (once is enough) or the user's Cancel.
                if (!ctx.link.LoaderMidCommand && (failed == 0 || !ctx.link.CancelFlag))
                    ReadEEPROM(ctx);
                redraw(ctx);
                w.showModeless();
            }
            dialog.ButtonCode = 0;
        }
    }
}

} // namespace holvar
