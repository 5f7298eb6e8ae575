#include "shell/assemble.h"

#include "platform/datapaths.h"
#include "platform/getfile.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

namespace holvar {

namespace {
const QChar kSeparator = QLatin1Char('/');
const QString kScript = QStringLiteral("do_asm.bat");
} // namespace

PathParts GetNameOnly(const QString &pathname)
{
    PathParts p;
    const qsizetype f = pathname.indexOf(kSeparator);
    const qsizetype l = pathname.lastIndexOf(kSeparator);
    if (f < 0) {
        // A bare name: no drive and no folder.
        const qsizetype d = pathname.lastIndexOf(QLatin1Char('.'));
        p.NamePart = d < 0 ? pathname : pathname.left(d);
        p.ExtPart = d < 0 ? QString() : pathname.mid(d + 1);
        return p;
    }
    p.DrivePart = pathname.left(f);
    p.DirPart = pathname.mid(f, l - f);
    const QString name = pathname.mid(l + 1);
    const qsizetype d = name.lastIndexOf(QLatin1Char('.'));
    p.NamePart = d < 0 ? name : name.left(d);
    p.ExtPart = d < 0 ? QString() : name.mid(d + 1);
    return p;
}

QStringList assembleArguments(const QString &programFolder, const PathParts &parts)
{
    return {programFolder, parts.DrivePart, parts.DirPart, parts.NamePart, parts.ExtPart};
}

QString assembleLogPath(const PathParts &parts)
{
    return parts.DrivePart + parts.DirPart + kSeparator + parts.NamePart + QStringLiteral(".log");
}

QString sourceNameClash(const PathParts &parts)
{
    static const struct {
        const char *ext, *use;
    } kWritten[] = {
        {"log", "writes its messages to %1.log beside the source, which would overwrite the source"},
        {"s19", "writes the S-records it makes to %1.s19 beside the source, which would overwrite the source"},
        {"lines", "writes the line table it makes to %1.lines beside the source, which would overwrite the source"},
        {"ld", "reads %1.ld beside the source as the memory layout, which would take the source for it"},
    };
    for (const auto &w : kWritten) {
        // Case counts for nothing on some file systems (a FAT memory stick).
        if (parts.ExtPart.compare(QLatin1String(w.ext), Qt::CaseInsensitive) != 0)
            continue;
        return QStringLiteral("%1.%2 cannot be assembled under this name: the assembler script %3.\n\n"
                              "Rename the source (to %1.asm, say) and assemble it again.")
            .arg(parts.NamePart, parts.ExtPart, QString::fromLatin1(w.use).arg(parts.NamePart));
    }
    return {};
}

namespace {

// Empty when the script can write its log and output beside the source.
QString unwritable(const PathParts &parts)
{
    const QString folder = parts.DrivePart + parts.DirPart;
    const QFileInfo dir(folder.isEmpty() ? QStringLiteral("/") : folder);
    const QFileInfo log(assembleLogPath(parts));
    if (dir.isWritable() && (!log.exists() || log.isWritable()))
        return {};
    return QStringLiteral("The assembler script writes %1.log and %1.s19 beside the source, and %2 "
                          "cannot be written.\n\nCopy the source into a folder of your own and "
                          "assemble it there.")
        .arg(parts.NamePart, dir.isWritable() ? log.filePath() : dir.filePath());
}

} // namespace

std::optional<int> assembleExitStatus(const QByteArray &log)
{
    const QList<QByteArray> lines = log.trimmed().split('\n');
    const QByteArray last = lines.isEmpty() ? QByteArray() : lines.last().trimmed();
    if (!last.startsWith("exit status "))
        return std::nullopt;
    bool ok = false;
    const int status = last.mid(12).toInt(&ok);
    return ok ? std::optional<int>(status) : std::nullopt;
}

AssembleWatch::AssembleWatch(AppContext &ctx, const PathParts &parts, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_source(parts.NamePart + (parts.ExtPart.isEmpty() ? QString() : QLatin1Char('.') + parts.ExtPart)),
      m_log(assembleLogPath(parts))
{
    // The log is written anew by the script: the folder tells when it
    // appears, the file when it grows.
    m_watcher.addPath(QFileInfo(m_log).absolutePath());
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &AssembleWatch::look);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &AssembleWatch::look);
    look();
}

void AssembleWatch::look()
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (!m_watcher.files().contains(m_log))
        m_watcher.addPath(m_log);
    const std::optional<int> status = assembleExitStatus(file.readAll());
    if (!status)
        return;
    m_watcher.disconnect(this);
    if (*status != 0 && m_ctx.settings.AssembleMessage != 0)
        m_ctx.platform.message(QStringLiteral("Assembly of %1 failed (exit status %2). The assembler's messages "
                                              "are in %3.")
                                   .arg(m_source)
                                   .arg(*status)
                                   .arg(m_log),
                               MsgIcon::Exclamation);
    deleteLater();
}

QString assembleScriptPath(const AppContext &ctx)
{
    return dataFilePath(ctx.ProgramFolder, kScript);
}

QString assembleRefusal(const AppContext &ctx, const PathParts &parts)
{
    QString refused = sourceNameClash(parts);
    if (refused.isEmpty())
        refused = unwritable(parts);
    if (!refused.isEmpty())
        return refused;
    const QString script = assembleScriptPath(ctx);
    const QFileInfo info(script);
    if (!info.isFile())
        return QStringLiteral("The assembler script %1 was not found. "
                              "It belongs in the program's folder.")
            .arg(script);
    if (!info.isReadable())
        return QStringLiteral("The assembler script %1 cannot be read.").arg(script);
    return {};
}

QString sourceFolder(const PathParts &parts)
{
    const QString folder = parts.DrivePart + parts.DirPart;
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

bool chooseSource(AppContext &ctx)
{
    ctx.files.DialogTitle = QStringLiteral("Select Source File");
    ctx.files.DialogFilter = QStringLiteral("Source (*.asm)|*.asm|All Files (*.*)|*.*");
    ctx.files.DialogKind = FileKind::Source;
    QString name;
    if (GetFile(ctx, 1, name) == 0)
        return false;
    CloseFile(ctx);   // it only confirmed that the file is there
    return true;
}

void mnuAssemble_Click(AppContext &ctx, QObject *owner)
{
    if (!chooseSource(ctx))
        return;

    const PathParts parts = GetNameOnly(ctx.files.FileName);
    if (const QString refused = assembleRefusal(ctx, parts); !refused.isEmpty()) {
        ctx.platform.message(refused, MsgIcon::Exclamation);
        return;
    }
    const QString script = assembleScriptPath(ctx);
    QStringList arguments{script};
    arguments += assembleArguments(ctx.ProgramFolder, parts);
    // The outcome is read from the log's end: one left by an earlier run
    // would tell that run's.
    QFile::remove(assembleLogPath(parts));
    if (!ctx.platform.startProgram(kAssembleShell, arguments, sourceFolder(parts))) {
        ctx.platform.message(QStringLiteral("The assembler script %1 could not be started.").arg(script),
                             MsgIcon::Exclamation);
        return;
    }
    // The source assembled last is the one Build and Run takes.
    ctx.settings.BuildRunSource = ctx.files.FileName;
    if (owner) {
        // A new run of the same source outdates the watch on the last one.
        for (AssembleWatch *old : owner->findChildren<AssembleWatch *>(Qt::FindDirectChildrenOnly))
            if (old->objectName() == assembleLogPath(parts))
                delete old;
        auto *watch = new AssembleWatch(ctx, parts, owner);
        watch->setObjectName(assembleLogPath(parts));
    }
}

} // namespace holvar
