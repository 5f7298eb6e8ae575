#include "image/s19file.h"

#include "image/srecord.h"
#include "platform/getfile.h"
#include "platform/platform.h"
#include "platform/progress.h"

#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <memory>

namespace holvar {

namespace {

const QString kS19Filter =
    QStringLiteral("SRecord (*.S19)|*.s19|Hex Files (*.HEX)|*.hex|All Files (*.*)|*.*");

} // namespace

uint8_t ReadS19File(AppContext &ctx, const QString &fileName)
{
    ctx.files.DialogTitle = QStringLiteral("Select File");
    ctx.files.DialogFilter = kS19Filter;
    ctx.files.DialogKind = FileKind::SRecords;
    QString name = fileName;
    if (GetFile(ctx, 1, name) == 0)
        return 1;

    QFileDevice &file = *ctx.files.File;
    file.setTextModeEnabled(false);   // line ends are the reader's business
    const auto length = int32_t(std::clamp<qint64>(file.size(), 0, INT_MAX));
    ShownProgress progress(ctx, 16, 0, length, QStringLiteral("Reading ") + QFileInfo(ctx.files.FileName).fileName(),
                           1);

    // Input past a bound loads nothing: the image goes back as it was.
    const auto before = std::make_unique<ImageState>(ctx.image);
    bool readFailed = false;
    SRecordReader reader([&](char *dst, std::size_t max) -> std::size_t {
        const qint64 n = file.read(dst, qint64(max));
        readFailed = readFailed || n < 0;
        return n > 0 ? std::size_t(n) : 0;
    });
    S19LoadReport report;
    uint8_t result = loadS19Records(
        ctx.image, reader, [&](double position) { setProgressValue(ctx, position); }, &report);

    const QString error = file.errorString();
    const QString shortName = QFileInfo(ctx.files.FileName).fileName();
    CloseFile(ctx);
    progress.hide();
    // A file that breaks off while being read is no complete load.
    if (readFailed) {
        ctx.platform.message(fileErrorText(ctx.files.FileName, error, false), MsgIcon::Exclamation);
        return 1;
    }
    if (report.stop == S19LoadReport::PastBound)
        ctx.image = *before;
    // A file that is not what it should be is said so, once, before anything
    // is done with it.
    if (const QString text = loadReportText(shortName, report); !text.isEmpty())
        ctx.platform.message(text, MsgIcon::Exclamation);
    return result;
}

QString loadReportText(const QString &fileName, const S19LoadReport &report)
{
    const auto quoted = [](const std::string &line) { return QString::fromLatin1(quotedLine(line)); };
    QStringList parts;
    switch (report.stop) {
    case S19LoadReport::None:
        break;
    case S19LoadReport::NotARecord:
        if (report.dataRecords == 0 && report.stopText.empty())
            parts << QStringLiteral("%1 holds no S-records.").arg(fileName);
        else if (report.dataRecords == 0)
            parts << QStringLiteral("%1 holds no S-records: line %2 is \"%3\".")
                         .arg(fileName).arg(report.stopLine).arg(quoted(report.stopText));
        else
            parts << QStringLiteral("%1: line %2 is no S-record: \"%3\". Only the lines before it were loaded.")
                         .arg(fileName).arg(report.stopLine).arg(quoted(report.stopText));
        break;
    case S19LoadReport::PastBound:
        return pastBoundText(fileName, report.bound, report.stopLine, QStringLiteral("an S-record file"))
               + QStringLiteral(": nothing was loaded.");
    case S19LoadReport::PastEnd:
        parts << QStringLiteral("%1: the record at line %2 runs past FFFF: \"%3\". Only the lines before it "
                                "were loaded.")
                     .arg(fileName).arg(report.stopLine).arg(quoted(report.stopText));
        break;
    }
    if (report.badChecksums > 0)
        parts << QStringLiteral("%1: %2 with a wrong checksum, the first at line %3: \"%4\". %5 loaded as %6 "
                                "stand%7.")
                     .arg(fileName,
                          report.badChecksums == 1 ? QStringLiteral("1 record")
                                                   : QStringLiteral("%1 records").arg(report.badChecksums))
                     .arg(report.firstBadChecksumLine)
                     .arg(quoted(report.firstBadChecksumText),
                          report.badChecksums == 1 ? QStringLiteral("It was") : QStringLiteral("They were"),
                          report.badChecksums == 1 ? QStringLiteral("it") : QStringLiteral("they"),
                          report.badChecksums == 1 ? QStringLiteral("s") : QString());
    return parts.join(QStringLiteral("\n\n"));
}

void WriteS19File(AppContext &ctx, const int32_t &StartWrite, const int32_t &EndWrite)
{
    ctx.files.DialogTitle = QStringLiteral("Select file name to save S19 file as: ");
    ctx.files.DialogFilter = kS19Filter;
    ctx.files.DialogKind = FileKind::SRecords;
    QString name;
    if (GetFile(ctx, 2, name) == 0)
        return;

    // Copies first: the caller may pass RangeStart/RangeEnd themselves.
    const int32_t first = std::clamp<int32_t>(StartWrite, 0, 0xFFFF);
    const int32_t last = std::clamp<int32_t>(EndWrite, 0, 0xFFFF);
    ctx.image.RangeStart = first;
    ctx.image.RangeEnd = last;
    ShownProgress progress(ctx, 16, first, last, QStringLiteral("Writing File... "), 1);

    const std::string text = formatS19Records(
        ctx.image, first, last, [&](double position) { setProgressValue(ctx, position); });
    QFileDevice &file = *ctx.files.File;
    file.setTextModeEnabled(false);
    const bool written = file.write(text.data(), qint64(text.size())) == qint64(text.size());
    QString error = fileErrorText(ctx.files.FileName, file.errorString(), true);
    const bool committed = CloseFile(ctx, written, &error) && written;
    progress.hide();
    // Nothing was replaced; say so rather than leave the user believing it saved.
    if (!committed)
        ctx.platform.message(error, MsgIcon::Exclamation);
}

} // namespace holvar
