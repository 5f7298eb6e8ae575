#include "membuf/eepfrm.h"

#include "membuf/gridtools.h"
#include "membuf/gridview.h"
#include "platform/captionbutton.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <cmath>

namespace holvar {

namespace {

constexpr double kGridTop = 360;
constexpr double kButtonHeight = 375;

struct ButtonSpec {
    const char *name;
    const char *caption;
    int gapBefore;   // twips: the board's buttons, the file buttons and Close stand apart
    void (EEPFrm::*handler)();
};

const ButtonSpec kButtons[] = {
    {"ReadButton", "&Read", 0, &EEPFrm::ReadButton_Click},
    {"ProgramButton", "&Program", 0, &EEPFrm::ProgramButton_Click},
    {"EraseButton", "&Erase", 0, &EEPFrm::EraseButton_Click},
    {"RFButton", "Read &File", 225, &EEPFrm::RFButton_Click},
    {"WFButton", "&Write File", 0, &EEPFrm::WFButton_Click},
    {"DoneButton", "&Close", 225, &EEPFrm::DoneButton_Click},
};

// Width samples of the columns: address, hex, separator, spacer, character.
QString widthSample(int col)
{
    if (col == 0)
        return QStringLiteral("FFFFF ");
    if (col == 9)
        return QStringLiteral("-");
    if (col == 18)
        return QStringLiteral("  ");
    if (col >= 19)
        return QStringLiteral(" H ");
    return QStringLiteral(" DD ");
}

double dpi() { return screenDpi(); }

} // namespace

EEPFrm::EEPFrm(AppContext &ctx) : QWidget(nullptr, Qt::Window), m_ctx(ctx)
{
    setObjectName(QStringLiteral("EEPFrm"));
    setWindowTitle(QStringLiteral("Memory Buffer"));
    resize(twipsToScreen(6555), twipsToScreen(4560));

    // The buttons in a row laid out by their captions: at least the
    // designed width each, more where a caption needs it.
    const QFont buttonFont = fontFromSettings(QStringLiteral("MS Sans Serif"), 8.25, QFont::SansSerif);
    m_band = new QWidget(this);
    m_band->setObjectName(QStringLiteral("buttonRow"));
    auto *row = new QHBoxLayout(m_band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        const ButtonSpec &b = kButtons[i];
        auto *button = new CaptionButton(QString::fromLatin1(b.caption),
                                         QSize(twipsToScreen(855), twipsToScreen(kButtonHeight)), m_band);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setFont(buttonFont);
        if (b.gapBefore > 0)
            row->addSpacing(twipsToScreen(b.gapBefore));
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, b.handler);
        m_buttons[i] = button;
    }
    row->addStretch();
    m_band->setGeometry(0, 0, m_band->sizeHint().width(), buttonRowHeight());

    m_view = new GridView(m_grid, this);
    m_view->setObjectName(QStringLiteral("Grid1"));
    m_view->setGeometry(0, gridTop(), twipsToScreen(5535), twipsToScreen(3015));
    m_view->onKeyDown = [this] { m_grid.Grid1_KeyDown(m_ctx.dialog); };
    m_view->onKeyPress = [this](int16_t key) { m_grid.Grid1_KeyPress(m_ctx.image, m_ctx.dialog, key); };
    m_tools = new GridTools(ctx, *this, m_grid, *m_view);

    // Grid first, so it has the keyboard when the window shows.
    QWidget *order[] = {m_view, m_buttons[4], m_buttons[3], m_buttons[5], m_buttons[2], m_buttons[1], m_buttons[0]};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    m_view->setFocus();

    m_grid.DigitCount = 0;
    m_grid.layoutCells(2);
    DrawGrid1(2);
}

int EEPFrm::buttonRowHeight() const
{
    return std::max(twipsToScreen(kButtonHeight), m_band->sizeHint().height());
}

// The grid overlaps the buttons by a hair, as designed.
int EEPFrm::gridTop() const
{
    return buttonRowHeight() - (twipsToScreen(kButtonHeight) - twipsToScreen(kGridTop));
}

void EEPFrm::DrawGrid1(const int16_t &NumRows)
{
    m_grid.layoutCells(NumRows);
    HexGrid &g = m_grid.Grid1;

    // Widths of the sample texts in the window's sans-serif face at the grid
    // font's size, whatever face the grid shows.
    QFont measure = fontFromSettings(QStringLiteral("MS Sans Serif"), 8.25, QFont::SansSerif);
    measure.setPointSizeF(m_view->font().pointSizeF());
    const QFontMetricsF fm(measure);
    const double toTwips = kTwipsPerInch / dpi();
    const double W0 = fm.horizontalAdvance(widthSample(0)) * toTwips;
    const double H0 = fm.height() * toTwips;
    g.ColWidth[0] = int(std::lround(W0));
    g.RowHeight0 = int(std::lround(H0));
    double T = W0;
    double W = W0;
    for (int c = 1; c < HexGrid::kCols; ++c) {
        W = fm.horizontalAdvance(widthSample(c)) * toTwips;
        g.ColWidth[size_t(c)] = int(std::lround(W));
        T += W;
    }
    m_view->applyLayout(dpi(), dpi());

    const double gridWidth = T + W + 75;
    m_view->resize(twipsToScreen(gridWidth), m_view->height());
    const QRect gridPx = m_view->geometry();
    const double windowWidth = pixelsToTwips(gridPx.width(), dpi()) + 2 * W - 150;
    // Never narrower than the buttons' row: a small grid face would cut them.
    keepButtonsWhole();
    const int innerWidth = std::max(twipsToScreen(windowWidth) - frameExtra().width(), minimumWidth());
    setOuterSize(QSize(innerWidth + frameExtra().width(), height() + frameExtra().height()));
    centre();
}

QSize EEPFrm::frameExtra() const
{
    const QSize seen = frameGeometry().size() - size();
    return seen == QSize(0, 0) ? m_lastFrame : seen;
}

void EEPFrm::setOuterSize(const QSize &outer)
{
    m_outer = outer;
    m_sizedFor = frameExtra();
    resize((outer - m_sizedFor).expandedTo(QSize(1, 1)));
}

void EEPFrm::centre()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        const QSize outer = size() + frameExtra();
        move(s.x() + s.width() / 2 - outer.width() / 2, s.y() + s.height() / 2 - outer.height() / 2);
    }
}

// The window manager frames the window only once it is shown. A frame other
// than the one the size was set for (none, before the first showing) gets
// the inner size corrected, so that the outer size is the one asked for (the
// stored height, the grid's width), and the window centred again with it.
void EEPFrm::fitFrame()
{
    const QSize seen = frameGeometry().size() - size();
    if (!isVisible() || seen == QSize(0, 0))
        return;
    const bool newFrame = seen != m_lastFrame;
    m_lastFrame = seen;
    if (seen != m_sizedFor && windowState() == Qt::WindowNoState && size() == m_outer - m_sizedFor) {
        m_sizedFor = seen;
        resize((m_outer - seen).expandedTo(QSize(1, 1)));
        centre();
    }
    if (newFrame)
        Form_Resize();
}

bool EEPFrm::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize
        || event->type() == QEvent::Show)
        fitFrame();
    return handled;
}

void EEPFrm::keepButtonsWhole()
{
    m_band->ensurePolished();
    for (QPushButton *b : m_buttons)
        b->ensurePolished();
    m_band->layout()->invalidate();
    setMinimumWidth(m_band->sizeHint().width());
}

void EEPFrm::showModeless()
{
    keepButtonsWhole();
    show();
    raise();
    activateWindow();
}

void EEPFrm::Form_Resize()
{
    if (width() == 0 || height() == 0 || isMinimized())
        return;
    const double outerHeight = pixelsToTwips(height() + frameExtra().height(), dpi());
    const double rowHeight = pixelsToTwips(buttonRowHeight(), dpi());
    const int gridHeight = std::max(0, twipsToScreen(outerHeight - 2 * rowHeight) - m_tools->statusHeight());
    m_band->setGeometry(0, 0, std::max(width(), m_band->sizeHint().width()), buttonRowHeight());
    m_view->setGeometry(0, gridTop(), m_view->width(), gridHeight);
}

Placement EEPFrm::placement() const
{
    const QPoint at = frameGeometry().topLeft();
    const QSize outer = size() + frameExtra();
    const double d = dpi();
    const float height = outer.height() == m_appliedHeight ? m_appliedPlacement.Height
                                                            : float(pixelsToTwips(outer.height(), d));
    return {float(pixelsToTwips(at.x(), d)), float(pixelsToTwips(at.y(), d)),
            float(pixelsToTwips(outer.width(), d)), height};
}

void EEPFrm::applyPlacement(const Placement &p)
{
    const QRect frame = twipsToScreen(p.Left, p.Top, p.Width, p.Height);
    m_appliedPlacement = p;
    m_appliedHeight = frame.height();
    move(frame.topLeft());
    setOuterSize(frame.size());
}

void EEPFrm::applyGridLook()
{
    const Settings &s = m_ctx.settings;
    m_view->setFont(fontFromSettings(s.MemFontName, s.MemFontSize, QFont::SansSerif));
    const QPalette app = QApplication::palette();
    m_view->applyColors(colorFromCode(s.MemBackColor, app), colorFromCode(s.MemForColor, app));
    m_view->applyLayout(dpi(), dpi());
}

void EEPFrm::setBlocked(bool blocked)
{
    // Disabled, the buttons take no clicks and the grid no keys; the grid
    // loses the keyboard, and gets it back.
    setEnabled(!blocked);
    if (!blocked)
        m_view->setFocus();
}

void EEPFrm::closeEvent(QCloseEvent *event)
{
    if (isBlocked() && !m_ctx.shuttingDown) {
        event->ignore();
        return;
    }
    // The close box counts as Close: the waiting loop hides the window.
    m_ctx.dialog.ButtonCode = 1;
    event->accept();
}

void EEPFrm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

WindowCommand::WindowCommand(AppContext &ctx)
    : m_work(ctx), m_window(qobject_cast<EEPFrm *>(ctx.windows.EEPFrm.data())),
      // A command run from the main window while this one is closed (Read
      // Code Memory's range dialog) keeps its prompts over the main window.
      m_dialogsOver(ctx.platform, m_window && m_window->isVisible() ? m_window.data() : nullptr)
{
    if (m_window) {
        m_wasBlocked = m_window->isBlocked();
        m_window->setBlocked(true);
    }
}

WindowCommand::~WindowCommand()
{
    if (m_window)
        m_window->setBlocked(m_wasBlocked);
}

EEPFrm &eepFrm(AppContext &ctx)
{
    if (auto *w = qobject_cast<EEPFrm *>(ctx.windows.EEPFrm.data()))
        return *w;
    auto *w = new EEPFrm(ctx);
    ctx.windows.EEPFrm = w;
    w->applyGridLook();
    w->applyPlacement(ctx.settings.EEP);
    return *w;
}

} // namespace holvar
