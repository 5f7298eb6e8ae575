#pragma once
// What every board test needs: a fresh context with the platform double, the
// serial link on a given device path, open at 9600 baud with the terminal on
// as after start-up, and the helpers to act while a command waits.

#include "armed.h"
#include "fakeplatform.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

#include <QAbstractButton>
#include <QFile>
#include <QWidget>
#include <functional>
#include <memory>

namespace holvar::test {

struct BoardRig {
    FakePlatform platform;
    AppContext ctx{platform};
    std::unique_ptr<SerialLink> link;
    // What the test arms to act while a command waits; last, so that it
    // ends before anything its actions touch.
    Armed armed;

    BoardRig(const QString &portPath, const QString &programFolder)
        : BoardRig([](AppContext &c) { return std::make_unique<SerialLink>(c); }, portPath, programFolder)
    {
    }
    // On a link of the test's making (a board in the test's process).
    BoardRig(const std::function<std::unique_ptr<SerialLink>(AppContext &)> &makeLink, const QString &portPath,
             const QString &programFolder)
    {
        ctx.ProgramFolder = programFolder;
        link = makeLink(ctx);
        ctx.link.PortIndex = QStringLiteral("0");
        ctx.link.PortPaths[0] = portPath;
        link->configurePort();
        link->OpenPort(QStringLiteral("9600"));
        link->ClearRxRing();
        ctx.link.TermActive = 255;
    }

    // Messages shown after the reset prompt (which every board command opens
    // with), joined by " | " so that a failing comparison shows them.
    QString messagesAfterPrompt() const
    {
        QStringList texts = platform.messageTexts();
        if (!texts.isEmpty())
            texts.removeFirst();
        return texts.join(QLatin1String(" | "));
    }

    bool progressVisible() const { return ctx.windows.StatFrm1 && ctx.windows.StatFrm1->isVisible(); }

    void pressProgressCancel() const { pressCancelOf(ctx); }

    static void pressCancelOf(const AppContext &context)
    {
        if (context.windows.StatFrm1)
            if (auto *cancel = context.windows.StatFrm1->findChild<QAbstractButton *>(QStringLiteral("Command1")))
                cancel->click();
    }
};

// Stand-in loader bytes: any content will do for a scripted board.
inline QByteArray loaderBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

inline bool writeLoader(const QString &path, int size)
{
    QFile file(path);
    const QByteArray bytes = loaderBytes(size);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace holvar::test
