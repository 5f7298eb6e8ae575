// The memory grid: filling it from the image with the progress window (the
// whole image, 4097 rows, and 513 rows), scrolling through the whole image a
// page at a time with a real paint of each page, and the memory the grid's
// cells hold. Best of N runs; run under the platform you want to measure
// (offscreen by default, or QT_QPA_PLATFORM=xcb under Xvfb).
#include "fakeplatform.h"
#include "membuf/eepfrm.h"
#include "membuf/gridview.h"
#include "membuf/membuffer.h"
#include "serial/seriallink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>

#include <cstdio>
#include <functional>

using namespace holvar;

namespace {

double bestMs(int runs, const std::function<void()> &work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::FakePlatform platform;
    AppContext ctx(platform);
    SerialLink link(ctx);
    for (int a = 0; a < 0x10000; ++a)
        ctx.image.MemBuffer[size_t(a)] = uint8_t(a * 7 + (a >> 8));

    EEPFrm &w = eepFrm(ctx);
    w.resize(w.width(), 700);
    w.show();
    QCoreApplication::processEvents();
    const long rssBefore = rssKiB();

    const double whole = bestMs(10, [&] {
        w.DrawGrid1(4097);
        DisplayGridData(ctx, 0, 0x10000);
        QCoreApplication::processEvents();   // the view takes the change
    });
    const long rssAfter = rssKiB();
    const double part = bestMs(10, [&] {
        w.DrawGrid1(513);
        DisplayGridData(ctx, 0xE000, 8192);
        QCoreApplication::processEvents();
    });
    w.DrawGrid1(4097);
    DisplayGridData(ctx, 0, 0x10000);
    QCoreApplication::processEvents();

    GridView &view = w.Grid1();
    QScrollBar *bar = view.verticalScrollBar();
    int pages = 0;
    double worstPage = 0;
    const double scroll = bestMs(3, [&] {
        pages = 0;
        bar->setValue(0);
        while (true) {
            QElapsedTimer t;
            t.start();
            view.viewport()->repaint();
            worstPage = std::max(worstPage, t.nsecsElapsed() / 1e6);
            ++pages;
            if (bar->value() >= bar->maximum())
                break;
            bar->setValue(bar->value() + bar->pageStep());
        }
    });

    std::printf("DisplayGridData, whole image (4097 rows): %.2f ms\n", whole);
    std::printf("DisplayGridData, 0xE000-0xFFFF (513 rows): %.2f ms\n", part);
    std::printf("scroll through the whole image: %d pages painted in %.1f ms (%.2f ms a page, worst %.2f ms)\n",
                pages, scroll, scroll / pages, worstPage);
    std::printf("grid cells: %.0f KiB; process RSS grew %ld KiB while the grid filled\n",
                w.grid().Grid1.cellBytes() / 1024.0, rssAfter - rssBefore);
    return 0;
}
