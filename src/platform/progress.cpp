#include "platform/progress.h"

#include "platform/eventwait.h"
#include "platform/twips.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace holvar {

namespace {

int tw(int twips) { return twipsToScreen(twips); }

// The 16-colour palette the icons keep to.
const QColor kBlack(0, 0, 0), kNavy(0, 0, 128), kMaroon(128, 0, 0), kOlive(128, 128, 0),
    kGrey(128, 128, 128), kSilver(192, 192, 192), kRed(255, 0, 0), kYellow(255, 255, 0),
    kBlue(0, 0, 255), kWhite(255, 255, 255);

void drawChip(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kSilver);
    for (int y = 7; y <= 23; y += 4) {   // legs on both sides
        p.drawRect(4, y, 5, 2);
        p.drawRect(23, y, 5, 2);
    }
    p.setBrush(kBlack);
    p.drawRect(8, 4, 16, 24);
    p.setBrush(kGrey);
    p.drawPie(13, 1, 6, 6, 180 * 16, 180 * 16);   // notch
    p.setBrush(kWhite);
    p.drawEllipse(10, 8, 2, 2);                   // pin-1 dot
}

void drawFloppy(QPainter &p)
{
    QPainterPath body;
    body.moveTo(3, 3);
    body.lineTo(25, 3);
    body.lineTo(29, 7);
    body.lineTo(29, 29);
    body.lineTo(3, 29);
    body.closeSubpath();
    p.setPen(QPen(kBlack, 1));
    p.setBrush(kNavy);
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(kSilver);
    p.drawRect(9, 3, 14, 9);                     // shutter
    p.setBrush(kNavy);
    p.drawRect(18, 5, 3, 5);                     // its window
    p.setBrush(kWhite);
    p.drawRect(7, 16, 18, 11);                   // label
    p.setPen(QPen(kBlue, 1));
    p.drawLine(9, 19, 23, 19);
    p.drawLine(9, 22, 23, 22);
}

void drawHandshake(QPainter &p)
{
    const QColor skin(255, 204, 153);   // the one shade outside the palette
    p.setPen(QPen(kBlack, 1));
    p.setBrush(kBlue);
    p.drawRect(0, 12, 8, 10);                    // left sleeve
    p.setBrush(kMaroon);
    p.drawRect(24, 10, 8, 10);                   // right sleeve
    p.setBrush(skin);
    p.drawRoundedRect(7, 13, 14, 9, 4, 4);       // left hand
    p.drawRoundedRect(12, 10, 13, 9, 4, 4);      // right hand over it
    for (int x = 14; x <= 20; x += 3)
        p.drawLine(x, 19, x, 22);                // fingers wrapped round
    p.drawLine(12, 14, 16, 12);                  // thumb
}

void drawWatch(QPainter &p)
{
    p.setPen(QPen(kBlack, 1));
    p.setBrush(kMaroon);
    p.drawRect(11, 0, 10, 8);                    // strap
    p.drawRect(11, 24, 10, 8);
    p.setBrush(kOlive);
    p.drawEllipse(6, 6, 20, 20);                 // case
    p.setBrush(kYellow);
    p.drawRect(26, 14, 2, 4);                    // crown
    p.setBrush(kWhite);
    p.drawEllipse(9, 9, 14, 14);                 // face
    p.setPen(QPen(kBlack, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(16, 16, 12, 13);                  // ten past ten
    p.drawLine(16, 16, 20, 12);
    p.setPen(QPen(kRed, 1));
    p.drawLine(16, 16, 16, 21);
}

} // namespace

FractionalProgressBar::FractionalProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setTextVisible(false);
    sync();
}

void FractionalProgressBar::setMinimumF(double min)
{
    m_min = min;
    m_value = std::clamp(m_value, m_min, std::max(m_min, m_max));
    sync();
}

void FractionalProgressBar::setMaximumF(double max)
{
    m_max = max;
    m_value = std::clamp(m_value, m_min, std::max(m_min, m_max));
    sync();
}

void FractionalProgressBar::setValueF(double value)
{
    if (std::isnan(value))
        return;
    m_value = std::clamp(value, m_min, std::max(m_min, m_max));
    sync();
}

void FractionalProgressBar::sync()
{
    // Half units from the minimum; an empty or reversed range shows empty.
    const double span = std::max(0.0, m_max - m_min);
    const double steps = std::min(span * 2, double(INT_MAX));
    const double scale = span > 0 ? steps / span : 0;
    const int shown = int(std::lround((m_value - m_min) * scale));
    // Each visible step repaints at once (the loops that move the bar do not
    // return to the event loop), so steps closer than a frame apart are only
    // stored; the ends always show.
    const bool atEnd = shown == 0 || shown == int(steps);
    if (int(steps) != maximum() || atEnd || !m_lastShown.isValid()
        || m_lastShown.elapsed() >= kFrameMs) {
        setRange(0, int(steps));
        setValue(shown);
        m_lastShown.start();
    }
}

StatFrm1::StatFrm1(AppContext &ctx) : QWidget(nullptr, Qt::Window), m_ctx(ctx)
{
    setObjectName(QStringLiteral("StatFrm1"));
    setWindowTitle(QStringLiteral("Status"));

    // The four pictures share one place, which keeps its room whichever
    // is shown, so the window's size does not change with the picture.
    auto *picture = new QWidget(this);
    picture->setFixedSize(tw(480), tw(480));
    for (int n = 1; n <= 4; ++n) {
        auto *image = new QLabel(picture);
        image->setObjectName(QStringLiteral("Image%1").arg(n));
        image->setPixmap(drawIcon(n));
        image->setGeometry(0, 0, tw(480), tw(480));
        image->hide();
        m_icons[std::size_t(n - 1)] = image;
    }
    auto *top = new QHBoxLayout;
    top->addWidget(picture);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("Text1"));
    top->addSpacing(tw(240));
    top->addWidget(m_text, 1);

    m_bar = new FractionalProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setMinimumSize(tw(6495), tw(375));

    m_start = new QLabel(this);
    m_start->setObjectName(QStringLiteral("Start"));

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("Command1"));
    m_cancel->setMinimumWidth(tw(1455));

    m_end = new QLabel(this);
    m_end->setObjectName(QStringLiteral("End"));

    // Laid out: the designed size, or more where the texts' face needs it;
    // a long text (a file's name) widens the window rather than being cut.
    // An empty label asks no height: the window's height is the same
    // before its first text as after.
    for (QLabel *label : {m_text, m_start, m_end})
        label->setMinimumHeight(label->fontMetrics().height());
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_start);
    bottom->addStretch();
    bottom->addWidget(m_cancel);
    bottom->addStretch();
    bottom->addWidget(m_end);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addLayout(top);
    layout->addWidget(m_bar);
    layout->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, &StatFrm1::onCancel);

    // Centred once, when created; afterwards it stays where the user puts it.
    ensurePolished();   // the style's metrics, as when shown
    layout->activate();
    resize(QSize(tw(7125), tw(1635)).expandedTo(minimumSize()));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + s.width() / 2 - width() / 2, s.y() + s.height() / 2 - height() / 2);
    }
}

void StatFrm1::onCancel()
{
    m_ctx.link.CancelFlag = true;
}

QPixmap StatFrm1::drawIcon(int n)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    switch (n) {
    case 1: drawChip(p); break;
    case 2: drawFloppy(p); break;
    case 3: drawHandshake(p); break;
    default: drawWatch(p); break;
    }
    return pixmap;
}

StatFrm1 *progressWindow(AppContext &ctx)
{
    return qobject_cast<StatFrm1 *>(ctx.windows.StatFrm1.data());
}

ProgressShown progressShown(uint8_t Radix, int32_t StartVal, int32_t EndVal,
                            const QString &StatusText, uint8_t IconNum)
{
    ProgressShown shown;
    shown.statusText = StatusText;
    shown.radix = Radix == 16 ? 16 : 10;
    if (Radix == 16) {
        shown.startText = QString::number(uint32_t(StartVal), 16).toUpper();
        shown.endText = QString::number(uint32_t(EndVal), 16).toUpper();
        shown.maximum = EndVal / 2.0;
        shown.minimum = StartVal > 0 ? StartVal / 2.0 : 0;
    } else {
        shown.startText = QString::number(StartVal);
        shown.endText = QString::number(EndVal);
        shown.maximum = EndVal;
        shown.minimum = StartVal;
    }
    shown.icon = IconNum == 0 ? 3 : IconNum == 1 ? 2 : IconNum == 2 ? 1 : 4;
    return shown;
}

void armCancel(AppContext &ctx)
{
    // A transfer that begins after the main window has closed is cancelled
    // from its first byte.
    ctx.link.CancelFlag = ctx.shuttingDown;
}

void ShowProgress(AppContext &ctx, uint8_t Radix, int32_t StartVal, int32_t EndVal,
                  const QString &StatusText, uint8_t IconNum)
{
    armCancel(ctx);
    const ProgressShown shown = progressShown(Radix, StartVal, EndVal, StatusText, IconNum);
    if (ctx.progress) {
        ctx.progress->show(shown);
        return;
    }

    StatFrm1 *w = progressWindow(ctx);
    if (!w) {
        w = new StatFrm1(ctx);
        ctx.windows.StatFrm1 = w;
    }
    FractionalProgressBar *bar = w->bar();
    w->text()->setText(shown.statusText);
    w->startLabel()->setText(shown.startText);
    w->endLabel()->setText(shown.endText);
    bar->setMinimumF(0);
    bar->setMaximumF(shown.maximum);
    bar->setMinimumF(shown.minimum);
    bar->setValueF(bar->minimumF());

    for (int n = 1; n <= 4; ++n)
        w->icon(n)->setVisible(n == shown.icon);

    w->show();
    // One pass so the window paints before the work starts.
    handlePending();
}

void setProgressValue(AppContext &ctx, double value)
{
    if (ctx.progress)
        ctx.progress->setValue(value);
    else if (StatFrm1 *w = progressWindow(ctx))
        w->bar()->setValueF(value);
}

void setProgressText(AppContext &ctx, const QString &text)
{
    if (ctx.progress)
        ctx.progress->setStatusText(text);
    else if (StatFrm1 *w = progressWindow(ctx))
        w->text()->setText(text);
}

void hideProgress(AppContext &ctx)
{
    if (ctx.progress)
        ctx.progress->hide();
    else if (StatFrm1 *w = progressWindow(ctx))
        w->hide();
}

} // namespace holvar
