#include "shell/frmmain.h"

#include "board/codememory.h"
#include "board/configure.h"
#include "debug/frmdebug.h"
#include "membuf/eepromutil.h"
#include "membuf/membuffer.h"
#include "membuf/verifycode.h"
#include "platform/captionbutton.h"
#include "platform/messages.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"
#include "serial/boardcontrol.h"
#include "serial/sendfile.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/assemble.h"
#include "shell/buildpanel.h"
#include "shell/buildrun.h"
#include "shell/editorcommand.h"
#include "shell/frmabout.h"
#include "shell/frmoptions.h"
#include "shell/helpwindow.h"
#include "shell/icons.h"
#include "shell/statuspanel.h"

#include <QAction>
#include <QApplication>
#include <QScopedValueRollback>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <utility>

namespace holvar {

namespace {

const QString kTitle = QStringLiteral("Norrand HC11 Development Board Utilties");
constexpr double kTermTop = 360;   // twips: the top band holds toolbar and buttons, or more for taller captions

struct MenuEntry {
    const char *name;
    const char *caption;            // nullptr: separator
    const char *shortcut;
    void (frmMain::*handler)();
};

struct Menu {
    const char *name;
    const char *caption;
    std::initializer_list<MenuEntry> entries;
};

const Menu kMenus[] = {
    {"mnuFile", "&File",
     {{"mnuFileSend", "Sen&d...", "Ctrl+U", &frmMain::mnuFileSend_Click},
      {"mnuAssemble", "&Assemble", "Ctrl+A", &frmMain::mnuAssemble_Click},
      {"mnuBuildRun", "&Build and Run", "F5", &frmMain::mnuBuildRun_Click},
      {"mnuSaveTerm", "&Save", "Ctrl+S", &frmMain::mnuSaveTerm_Click},
      {"mnuReleasePort", "&Release Port", nullptr, &frmMain::mnuReleasePort_Click},
      {"mnuFileBar5", nullptr, nullptr, nullptr},
      {"mnuFileExit", "E&xit", "Ctrl+X", &frmMain::mnuFileExit_Click}}},
    {"mnuEdit", "&Edit",
     {{"mnuCopy", "&Copy", "Ctrl+C", &frmMain::mnuCopy_Click},
      {"mnuPaste", "&Paste", "Ctrl+V", &frmMain::mnuPaste_Click},
      {"mnuFileBar7", nullptr, nullptr, nullptr},
      {"mnuViewOptions", "&Options...", "Ctrl+O", &frmMain::mnuViewOptions_Click}}},
    {"mnuTools", "&Tools",
     {{"mnuProgram", "&Program Code Memory", "Ctrl+P", &frmMain::mnuProgram_Click},
      {"mnuRead", "&Read Code Memory", "Ctrl+R", &frmMain::mnuRead_Click},
      {"mnuVerify", "&Verify Code Memory", "Ctrl+Shift+R", &frmMain::mnuVerify_Click},
      {"mnuConfig", "Configure &HC11", "Ctrl+H", &frmMain::mnuConfig_Click},
      {"mnuMemBuf", "&Memory Buffer", "Ctrl+M", &frmMain::mnuMemBuf_Click},
      {"mnuBar8", nullptr, nullptr, nullptr},
      {"mnuEEPROM", "Internal &EEPROM Utilities", "Ctrl+E", &frmMain::mnuEEPROM_Click},
      {"mnuBar9", nullptr, nullptr, nullptr},
      {"mnuDebugBoard", "&Debug Board", "Ctrl+D", &frmMain::mnuDebugBoard_Click}}},
    {"mnuHelp", "&Help",
     {{"mnuHelpContents", "&Contents", nullptr, &frmMain::mnuHelpContents_Click},
      {"mnuHelpSearch", "&Search For Help On...", nullptr, &frmMain::mnuHelpSearch_Click},
      {"mnuHelpBar1", nullptr, nullptr, nullptr},
      {"mnuHelpAbout", "&About Kelvo...", nullptr, &frmMain::mnuHelpAbout_Click}}},
};

struct CommandButton {
    const char *name;
    const char *caption;
    QRectF twips;   // as designed: the least each takes
    void (frmMain::*handler)();
};

const CommandButton kButtons[] = {
    {"ProgButton", "&Program", {1680, 0, 735, 375}, &frmMain::ProgButton_Click},
    {"ReadButton", "&Read", {2400, 0, 735, 375}, &frmMain::ReadButton_Click},
    {"BufButton", "&Mem Buffer", {3120, 0, 975, 375}, &frmMain::BufButton_Click},
    {"InternButton", "&EEPROM", {4200, 0, 855, 375}, &frmMain::InternButton_Click},
};

// Toolbar buttons: key (also the tooltip) and objectName; no key: separator.
const struct {
    const char *key;
    const char *name;
} kToolKeys[] = {{"Send", "Send"}, {"Save", "Save"}, {nullptr, nullptr}, {"Copy", "Copy"}, {"Paste", "Paste"},
                 {nullptr, nullptr}, {"Build and Run", "tbBuildRun"}};

// What starts a board command or a send: offered only while neither runs.
// Menu items, toolbar buttons and command buttons by objectName.
const char *const kBoardCommands[] = {"mnuFileSend", "Send",       "mnuBuildRun", "tbBuildRun",  "mnuProgram",
                                      "mnuRead",     "mnuVerify",  "mnuConfig",   "mnuMemBuf",   "mnuEEPROM",
                                      "ProgButton",  "ReadButton", "BufButton",   "InternButton", "mnuReleasePort",
                                      "mnuDebugBoard"};
// What types into the line: not into a board command's conversation; a
// send takes it between its lines.
const char *const kTyping[] = {"mnuPaste", "Paste"};
// What takes the shared file chooser: not while a command holds a file or
// talks to the board (a dialog opened there would stall it).
const char *const kFileCommands[] = {"mnuAssemble", "mnuSaveTerm", "Save"};

} // namespace

frmMain::frmMain(AppContext &ctx, QWidget *parent) : QMainWindow(parent), m_ctx(ctx)
{
    Q_ASSERT(ctx.serial);
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kTitle);
    setWindowIcon(appIcon());

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);
    m_term = new Terminal(ctx, m_client);
    m_buildPanel = new BuildPanel(m_client);

    buildMenus();
    buildToolBar();
    buildButtons();
    buildStatusBar();
    connectHandlers();
    updateClock();
    followBusy();
}

frmMain::~frmMain()
{
    m_ctx.busy.changed = {};
    if (m_ctx.serial)
        m_ctx.serial->setTerminalSink({});
}

void frmMain::followBusy()
{
    const auto enable = [this](const char *const *names, size_t count, bool on) {
        for (size_t i = 0; i < count; ++i) {
            const QString name = QString::fromLatin1(names[i]);
            if (auto *a = findChild<QAction *>(name))
                a->setEnabled(on);
            else if (auto *b = findChild<QPushButton *>(name))
                b->setEnabled(on);
        }
    };
    enable(kBoardCommands, std::size(kBoardCommands), m_ctx.busy.commands == 0 && m_ctx.busy.sends == 0);
    enable(kTyping, std::size(kTyping), m_ctx.busy.commands == 0);
    enable(kFileCommands, std::size(kFileCommands), m_ctx.busy.working == 0);
    if (m_debug) {
        m_debug->followState();
        // A board command's loader runs on the board, which a halted
        // debugger holds still: it runs free (Build and Run does so itself,
        // once its source has assembled).
        if (m_ctx.busy.commands > 0 && !m_buildRunning && m_debug->session().halted())
            m_debug->session().runFree();
    }
    if (m_ctx.link.PortWaiting && m_ctx.busy.commands == 0 && m_ctx.busy.sends == 0)
        QMetaObject::invokeMethod(this, &frmMain::takeWaitingPort, Qt::QueuedConnection);
}

// Out of the command's own unwinding: the port it used is closed and the
// one chosen in Options opened, unless another command took the line.
void frmMain::takeWaitingPort()
{
    if (!m_ctx.link.PortWaiting || m_ctx.busy.commands != 0 || m_ctx.busy.sends != 0 || m_ctx.shuttingDown)
        return;
    const PortChoice port = *std::exchange(m_ctx.link.PortWaiting, std::nullopt);
    m_ctx.serial->choosePort(port);
}

void frmMain::buildMenus()
{
    for (const Menu &m : kMenus) {
        QMenu *menu = menuBar()->addMenu(QString::fromLatin1(m.caption));
        menu->setObjectName(QString::fromLatin1(m.name));
        for (const MenuEntry &e : m.entries) {
            QAction *a = e.caption ? menu->addAction(QString::fromLatin1(e.caption))
                                   : menu->addSeparator();
            a->setObjectName(QString::fromLatin1(e.name));
            if (e.shortcut)
                a->setShortcut(QKeySequence(QString::fromLatin1(e.shortcut)));
            if (e.handler)
                connect(a, &QAction::triggered, this, e.handler);
        }
    }
}

void frmMain::buildToolBar()
{
    m_band = new QWidget(m_client);
    m_band->setObjectName(QStringLiteral("commandBand"));
    m_toolBar = new QToolBar(m_band);
    m_toolBar->setObjectName(QStringLiteral("tbToolBar"));
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(false);
    for (const auto &tool : kToolKeys) {
        if (!tool.key) {
            m_toolBar->addSeparator();
            continue;
        }
        const QString k = QString::fromLatin1(tool.key);
        QAction *a = m_toolBar->addAction(toolIcon(k), k);
        a->setObjectName(QString::fromLatin1(tool.name));
        a->setData(k);
        a->setToolTip(k);
    }
}

void frmMain::buildButtons()
{
    // Toolbar and buttons in one row, laid out: each button at its designed
    // place and size where its caption fits, pushed right and widened where
    // it needs more.
    const QFont font = fontFromSettings(QStringLiteral("MS Sans Serif"), 8.25, QFont::SansSerif);
    auto *row = new QHBoxLayout(m_band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_toolBar);
    int right = m_toolBar->sizeHint().width();
    for (const CommandButton &b : kButtons) {
        const QRect designed = twipsToPixels(b.twips, dpiX(), dpiY());
        auto *button = new CaptionButton(QString::fromLatin1(b.caption), designed.size(), m_band);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setFont(font);
        button->setFocusPolicy(Qt::TabFocus);
        if (designed.left() > right)
            row->addSpacing(designed.left() - right);
        row->addWidget(button);
        right = std::max(right, designed.left()) + std::max(designed.width(), button->sizeHint().width());
        connect(button, &QPushButton::clicked, this, b.handler);
    }
    row->addStretch();
}

int frmMain::bandHeight() const
{
    return std::max(twipsToPixels(kTermTop, dpiY()), m_band->sizeHint().height());
}

void frmMain::buildStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("sbStatusBar"));
    setStatusBar(m_statusBar);
    auto panel = [this](const QString &name) {
        auto *l = new QLabel(m_statusBar);
        l->setObjectName(name);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return l;
    };
    m_statusPanel = new StatusPanel(m_statusBar);
    m_statusPanel->setObjectName(QStringLiteral("Panel1"));
    m_statusPanel->setText(QStringLiteral("Status"));
    m_datePanel = panel(QStringLiteral("Panel2"));
    m_timePanel = panel(QStringLiteral("Panel3"));
    m_statusBar->addWidget(m_statusPanel, 1);
    m_statusBar->addPermanentWidget(m_datePanel);
    m_statusBar->addPermanentWidget(m_timePanel);
}

void frmMain::connectHandlers()
{
    m_ctx.serial->setTerminalSink([term = m_term](const QString &s) { term->DisplayTermText(s); });
    connect(m_toolBar, &QToolBar::actionTriggered, this, &frmMain::tbToolBar_ButtonClick);
    m_client->installEventFilter(this);
    m_clock.setObjectName(QStringLiteral("clock"));
    m_clock.setSingleShot(true);
    m_clock.setTimerType(Qt::CoarseTimer);
    connect(&m_clock, &QTimer::timeout, this, &frmMain::updateClock);
    m_ctx.busy.changed = [this] { followBusy(); };
    connect(m_buildPanel, &BuildPanel::openRequested, this, &frmMain::openBuildMessage);
}

void frmMain::setStatusText(const QString &text) { m_statusPanel->setText(text); }

frmDebug *frmMain::debugWindow() const { return m_debug && m_debug->isVisible() ? m_debug.data() : nullptr; }

// Date and time are shown to the minute; the clock wakes once a minute.
void frmMain::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    m_datePanel->setText(locale.toString(now.date(), QLocale::ShortFormat));
    m_timePanel->setText(locale.toString(now.time(), timeFormat));
    const int msIntoMinute = now.time().second() * 1000 + now.time().msec();
    m_clock.start(60000 - msIntoMinute + 50);
}

double frmMain::dpiX() const { return screen()->logicalDotsPerInchX(); }
double frmMain::dpiY() const { return screen()->logicalDotsPerInchY(); }

void frmMain::Form_Resize()
{
    if (isMinimized())
        return;
    const int clientWidth = m_client->width();
    const int barHeight = m_statusBar->isVisible() ? m_statusBar->height() : 0;
    const int clientHeight = m_client->height() + barHeight;
    if (clientWidth == 0 || clientHeight == 0)
        return;
    const int top = bandHeight();
    // Build and Run's panel, once shown, takes its height under the terminal.
    const int panel = m_buildPanel->isHidden() ? 0 : m_buildPanel->sizeHint().height();
    const int termHeight = std::max(0, clientHeight - top - barHeight - panel);
    m_term->setGeometry(0, top, clientWidth, termHeight);
    if (panel > 0)
        m_buildPanel->setGeometry(0, top + termHeight, clientWidth, panel);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        // The band spans the top by itself, as a docked bar would.
        m_band->setGeometry(0, 0, std::max(m_client->width(), m_band->sizeHint().width()), bandHeight());
        Form_Resize();
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void frmMain::tbToolBar_ButtonClick(QAction *Button)
{
    const QString key = Button ? Button->data().toString() : QString();
    if (key == QLatin1String("Send"))
        mnuFileSend_Click();
    else if (key == QLatin1String("Save"))
        mnuSaveTerm_Click();
    else if (key == QLatin1String("Copy"))
        mnuCopy_Click();
    else if (key == QLatin1String("Paste"))
        mnuPaste_Click();
    else if (key == QLatin1String("Build and Run"))
        mnuBuildRun_Click();
}

void frmMain::mnuFileSend_Click()
{
    holvar::mnuFileSend_Click(m_ctx, {[this](const QString &text) { setStatusText(text); },
                                      [this](const QString &text) { m_term->DisplayTermText(text); }});
}

// The caption says what choosing it does: release the port, or open it again.
void frmMain::mnuReleasePort_Click()
{
    if (m_ctx.serial->released())
        m_ctx.serial->reopenPort();
    else
        m_ctx.serial->releasePort();
    findChild<QAction *>(QStringLiteral("mnuReleasePort"))
        ->setText(m_ctx.serial->released() ? QStringLiteral("&Reopen Port") : QStringLiteral("&Release Port"));
}

void frmMain::mnuAssemble_Click() { holvar::mnuAssemble_Click(m_ctx, this); }
void frmMain::mnuSaveTerm_Click() { m_term->mnuSaveTerm_Click(); }
void frmMain::mnuCopy_Click() { m_term->mnuCopy_Click(); }
void frmMain::mnuPaste_Click() { m_term->mnuPaste_Click(); }
void frmMain::mnuViewOptions_Click() { optionsDialog(m_ctx, *m_term, this).showModal(); }
void frmMain::mnuProgram_Click()
{
    if (!m_ctx.serial->saysReleased())
        holvar::mnuProgram_Click(m_ctx);
}
void frmMain::mnuRead_Click()
{
    if (!m_ctx.serial->saysReleased())
        holvar::mnuRead_Click(m_ctx);
}
void frmMain::mnuVerify_Click()
{
    if (!m_ctx.serial->saysReleased())
        holvar::mnuVerify_Click(m_ctx);
}
void frmMain::mnuConfig_Click() { holvar::mnuConfig_Click(m_ctx); }
void frmMain::mnuMemBuf_Click() { holvar::mnuMemBuf_Click(m_ctx); }
void frmMain::mnuEEPROM_Click() { holvar::mnuEEPROM_Click(m_ctx); }

// The debug view attaches to the virtual board's debug port, found through
// its control channel; a real board has none.
void frmMain::mnuDebugBoard_Click()
{
    // Refused while a command holds the board, but takes no hold itself:
    // that would let a halted board run.
    if (m_ctx.busy.commands > 0 || m_ctx.busy.sends > 0)
        return;
    const auto control = boardControlPath(m_ctx.serial->portPath());
    if (!control) {
        m_ctx.platform.message(messages::kDebugNeedsVirtualBoard, MsgIcon::Exclamation);
        return;
    }
    if (!m_debug)
        m_debug = new frmDebug(m_ctx, this);
    m_debug->show();
    m_debug->raise();
    m_debug->activateWindow();
    if (m_debug->session().state() == DebugSession::State::Detached)
        m_debug->attachTo(*control);
}

void frmMain::mnuHelpContents_Click() { showHelp(m_ctx, this, false); }
void frmMain::mnuHelpSearch_Click() { showHelp(m_ctx, this, true); }
void frmMain::mnuHelpAbout_Click() { showAbout(m_ctx); }

// With the Debug Board window open the program runs under its debugger.
void frmMain::mnuBuildRun_Click()
{
    frmDebug *debug = debugWindow();
    const QScopedValueRollback<bool> building(m_buildRunning, true);
    const BuildRunResult r = buildAndRun(m_ctx,
                                         {[this] { return m_term->termText(); },
                                          [this](const QString &text) { m_term->DisplayTermText(text); },
                                          [this] { m_term->clearText(); }},
                                         debug ? &debug->session() : nullptr);
    if (r.end == BuildRunResult::NotRun || m_ctx.shuttingDown)
        return;
    m_buildPanel->showResult(buildRunSummary(r), r.messages);
    Form_Resize();
    if (r.end == BuildRunResult::Ran) {
        activateWindow();
        m_term->setFocus(Qt::OtherFocusReason);
    }
}

void frmMain::openBuildMessage(const QString &file, int line) { openInEditor(m_ctx, file, line); }

void frmMain::ProgButton_Click() { mnuProgram_Click(); }
void frmMain::ReadButton_Click() { mnuRead_Click(); }
void frmMain::BufButton_Click() { mnuMemBuf_Click(); }
void frmMain::InternButton_Click() { mnuEEPROM_Click(); }

// Exit closes the window, which runs the closing steps and ends the program.
void frmMain::mnuFileExit_Click() { close(); }

void frmMain::Form_QueryUnload(int16_t &Cancel, int16_t &UnloadMode)
{
    Q_UNUSED(Cancel);
    Q_UNUSED(UnloadMode);
    if (m_ctx.serial->isOpen())
        m_ctx.serial->Comm1().close();
    WriteRegisterSettings();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (!m_closed) {
        m_closed = true;
        int16_t cancel = 0;
        int16_t unloadMode = 0;
        Form_QueryUnload(cancel, unloadMode);
    }
    event->accept();
    endProgram();
}

// No window of the program outlives the main window; a command still
// waiting on the link gives up through CancelFlag, and every waiting loop
// ends whatever value the windows' closing leaves in ButtonCode.
void frmMain::endProgram()
{
    m_ctx.shuttingDown = true;
    m_ctx.link.CancelFlag = true;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible())
            w->close();
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this)
            w->hide();
    }
    QCoreApplication::quit();
}

void frmMain::ReadRegisterSettings()
{
    const Settings s = SettingsStore().read();
    m_ctx.settings = s;
    applyPlacement(s.Main);
    m_ctx.link.PortIndex = s.PortSetting;
    m_ctx.link.PortPaths = s.Ports;
    m_ctx.image.MainBufStart = s.MainBufStart;
    m_ctx.image.MainBufEnd = s.MainBufEnd;
    m_ctx.image.RangeStart = s.RangeStart.toInt();
    m_ctx.image.RangeEnd = s.RangeEnd.toInt();
    const QPalette palette = QApplication::palette();
    m_term->setColors(colorFromCode(s.TermBackColor, palette),
                      colorFromCode(s.TermForColor, palette));
    m_term->setFont(fontFromSettings(s.TermFontName, s.TermFontSize, QFont::Monospace));
}

void frmMain::WriteRegisterSettings()
{
    Settings s = m_ctx.settings;   // grid, options and EEPFrm values as kept
    const bool minimised = isMinimized();
    if (!minimised)
        s.Main = currentPlacement();
    // A port chosen in Options that still waits for the line is the one chosen.
    const PortChoice port = m_ctx.link.PortWaiting.value_or(PortChoice{m_ctx.link.PortIndex, m_ctx.link.PortPaths});
    s.PortSetting = port.index;
    s.Ports = port.paths;
    s.MainBufStart = m_ctx.image.MainBufStart;
    s.MainBufEnd = m_ctx.image.MainBufEnd;
    s.RangeStart = QString::number(m_ctx.image.RangeStart);
    s.RangeEnd = QString::number(m_ctx.image.RangeEnd);
    // A system colour stored for the terminal stays that code while it is shown.
    const QPalette palette = QApplication::palette();
    s.TermBackColor = keepColorCode(s.TermBackColor, m_term->backColor(), palette);
    s.TermForColor = keepColorCode(s.TermForColor, m_term->foreColor(), palette);
    s.TermFontName = m_term->font().family();
    s.TermFontSize = m_term->font().pointSizeF();
    SettingsStore().write(s, !minimised);
}

void frmMain::applyPlacement(const Placement &p)
{
    const QRect frame = twipsToPixels(QRectF(p.Left, p.Top, p.Width, p.Height), dpiX(), dpiY());
    m_appliedPlacement = p;
    m_appliedFrame = frame;
    const QSize margins = frameGeometry().size() - size();
    move(frame.topLeft());
    resize(frame.size() - margins);
}

Placement frmMain::currentPlacement() const
{
    const QRect f = frameGeometry();
    if (f == m_appliedFrame)
        return m_appliedPlacement;
    return {float(pixelsToTwips(f.x(), dpiX())), float(pixelsToTwips(f.y(), dpiY())),
            float(pixelsToTwips(f.width(), dpiX())), float(pixelsToTwips(f.height(), dpiY()))};
}

// A window manager adds its frame only once the window is shown: then the
// inner size is corrected once so that the outer size is the stored one.
void frmMain::fitFrameOnce()
{
    if (m_frameFitted || !isVisible() || m_appliedFrame.isNull())
        return;
    const QSize margins = frameGeometry().size() - size();
    if (margins == QSize(0, 0))
        return;
    m_frameFitted = true;
    if (windowState() == Qt::WindowNoState && size() == m_appliedFrame.size())
        resize(m_appliedFrame.size() - margins);
}

bool frmMain::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize
        || event->type() == QEvent::Show)
        fitFrameOnce();
    return handled;
}

} // namespace holvar
