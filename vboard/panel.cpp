#include "panel.h"

#include "panelwindow.h"

#include <QApplication>
#include <QScreen>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace vb {

namespace {

bool writeLine(int fd, const std::string &command)
{
    const std::string line = command + '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

int runWithPanel(int &argc, char **argv, const PanelSetup &setup, const std::function<int()> &runBoard)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hc11-vboard"));
    const int fd = setup.commandFd;
    StatusBox *box = setup.box;
    PanelLink link{[fd](const std::string &c) { writeLine(fd, c); }, [box] { return box->get(); }};
    BoardPanel panel(link, QString::fromStdString(setup.link), QString::fromStdString(setup.state));

    int rc = 0;
    std::thread board([&] {
        rc = runBoard();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    // Out of the way of the program's windows, which open at the left.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        panel.adjustSize();
        panel.move(free.right() - panel.frameGeometry().width(), free.top());
    }
    panel.show();
    QApplication::exec();
    // Closing the panel has said quit already; the event loop can also end
    // on its own (the session ending), and then the board is told here.
    link.send("quit");
    board.join();
    return rc;
}

} // namespace vb
