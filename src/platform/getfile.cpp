#include "platform/getfile.h"

#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace holvar {

namespace {

enum class Lookup { Exists, Missing, Failed };

// Missing is an answer; a path that cannot be looked at is an error.
Lookup lookUp(const QString &path, QString &error)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return Lookup::Exists;
    if (errno == ENOENT)
        return Lookup::Missing;
    error = QString::fromLocal8Bit(std::strerror(errno));
    return Lookup::Failed;
}

std::unique_ptr<QFileDevice> openFile(const QString &path, int16_t method)
{
    std::unique_ptr<QFileDevice> f;
    // Readers take the bytes as they are (line ends are the reader's
    // business); writers replace an existing file only once committed.
    if (method <= 1) {
        f = std::make_unique<QFile>(path);
        f->open(QIODevice::ReadOnly);
    } else {
        f = std::make_unique<QSaveFile>(path);
        f->open(QIODevice::WriteOnly);
    }
    return f;
}

// The search GetFile makes: `name`, or the chooser when it is empty; a
// name that does not exist is said and the chooser offered. `name` ends as
// the path tried last, `said` as the last message shown.
std::unique_ptr<QFileDevice> findAndOpen(AppContext &ctx, int16_t AccessMethod, QString &name, QString &said)
{
    FileState &fs = ctx.files;
    const auto say = [&](const QString &text) {
        said = text;
        ctx.platform.message(text, MsgIcon::Exclamation);
    };
    bool ask = name.isEmpty();
    for (;;) {
        if (ask) {
            QString &folder = folderFor(ctx.settings, fs.DialogKind);
            const QString chosen =
                ctx.platform.chooseFile({fs.DialogTitle, fs.DialogFilter, AccessMethod >= 2, folder});
            if (chosen.isEmpty())
                return nullptr;
            name = chosen;
            folder = QFileInfo(chosen).absolutePath();
        }
        QString error;
        const Lookup found = lookUp(name, error);
        if (found == Lookup::Failed) {
            say(fileErrorText(name, error, AccessMethod >= 2));
            return nullptr;
        }
        if (found == Lookup::Exists || AccessMethod >= 2) {
            auto file = openFile(name, AccessMethod);
            if (!file->isOpen()) {
                say(fileErrorText(name, file->errorString(), AccessMethod >= 2));
                return nullptr;
            }
            return file;
        }
        say(name + QStringLiteral(" not found!"));
        ask = true;
    }
}

} // namespace

int16_t GetFile(AppContext &ctx, int16_t AccessMethod, QString &GFName)
{
    FileState &fs = ctx.files;
    if (AccessMethod < 0 || AccessMethod > 3)
        return 0;
    QString name = GFName;
    QString said;
    std::unique_ptr<QFileDevice> file = findAndOpen(ctx, AccessMethod, name, said);
    if (!name.isEmpty())
        fs.FileName = name;
    if (!file)
        return 0;
    CloseFile(ctx, false);   // a file the last caller left open
    fs.FileNum = int16_t(fs.FileNum % 255 + 1);
    fs.File = std::move(file);
    return 1;
}

std::unique_ptr<QFileDevice> openFileAt(AppContext &ctx, const QString &path, QString *said)
{
    QString name = path;
    QString shown;
    std::unique_ptr<QFileDevice> file = findAndOpen(ctx, 0, name, shown);
    if (said)
        *said = shown;
    return file;
}

bool CloseFile(AppContext &ctx, bool commit, QString *error)
{
    std::unique_ptr<QFileDevice> file = std::move(ctx.files.File);
    if (!file)
        return false;
    bool ok = true;
    if (auto *save = qobject_cast<QSaveFile *>(file.get())) {
        if (commit)
            ok = save->commit();
        // Uncommitted, the temporary file goes with the object.
    } else {
        file->close();
    }
    if (!ok && error)
        *error = fileErrorText(file->fileName(), file->errorString(), true);
    return ok;
}

QString fileErrorText(const QString &path, const QString &error, bool writing)
{
    return (writing ? QStringLiteral("Cannot write %1: %2.") : QStringLiteral("Cannot read %1: %2."))
        .arg(path, error);
}

} // namespace holvar
