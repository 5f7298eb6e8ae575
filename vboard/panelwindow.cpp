#include "panelwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace vb {

Led::Led(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void Led::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void Led::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_lit.darker(400), 1));
    p.setBrush(m_on ? m_lit : m_lit.darker(280));
    p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

BoardPanel::BoardPanel(PanelLink link, const QString &linkPath, const QString &stateDir, QWidget *parent)
    : QWidget(parent), m_link(std::move(link)), m_stateDir(stateDir)
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    setObjectName(QStringLiteral("BoardPanel"));
    setWindowTitle(tr("Virtual 68HC11 board"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildControls());
    layout->addWidget(buildChip());
    layout->addWidget(buildLine());
    layout->addWidget(buildPorts());
    layout->addWidget(buildFolder(linkPath));
    layout->addStretch();
    m_timer = new QTimer(this);
    m_timer->setInterval(kRedrawMs);
    makeConnections();
    m_timer->start();
    refresh();
}

QWidget *BoardPanel::buildControls()
{
    auto *box = new QGroupBox(tr("Board"));
    auto *grid = new QGridLayout(box);
    auto *power = new QCheckBox(tr("Power"));
    power->setObjectName(QStringLiteral("PowerSwitch"));
    power->setChecked(true);
    m_power = power;
    m_powerLed = new Led;
    m_powerLed->setObjectName(QStringLiteral("PowerLed"));
    m_powerLed->setColor(QColor(40, 220, 60));
    m_reset = new QPushButton(tr("Reset"));
    m_reset->setObjectName(QStringLiteral("ResetButton"));
    m_boot = new QRadioButton(tr("Boot: download through the line"));
    m_boot->setObjectName(QStringLiteral("JumperBoot"));
    m_run = new QRadioButton(tr("Run: start the program in code memory"));
    m_run->setObjectName(QStringLiteral("JumperRun"));
    grid->addWidget(m_powerLed, 0, 0);
    grid->addWidget(m_power, 0, 1);
    grid->addWidget(m_reset, 0, 2, Qt::AlignRight);
    grid->addWidget(new QLabel(tr("Jumper:")), 1, 0, 1, 2);
    grid->addWidget(m_boot, 2, 1, 1, 2);
    grid->addWidget(m_run, 3, 1, 1, 2);
    return box;
}

QWidget *BoardPanel::buildChip()
{
    auto *box = new QGroupBox(tr("Chip"));
    auto *grid = new QGridLayout(box);
    m_part = new QLabel;
    m_part->setObjectName(QStringLiteral("ChipPart"));
    m_mode = new QLabel;
    m_mode->setObjectName(QStringLiteral("ChipMode"));
    m_state = new QLabel;
    m_state->setObjectName(QStringLiteral("ChipState"));
    grid->addWidget(new QLabel(tr("Part:")), 0, 0);
    grid->addWidget(m_part, 0, 1);
    grid->addWidget(new QLabel(tr("Mode:")), 1, 0);
    grid->addWidget(m_mode, 1, 1);
    grid->addWidget(new QLabel(tr("State:")), 2, 0);
    grid->addWidget(m_state, 2, 1);
    grid->setColumnStretch(1, 1);
    return box;
}

QWidget *BoardPanel::buildLine()
{
    auto *box = new QGroupBox(tr("Serial line"));
    auto *grid = new QGridLayout(box);
    m_speed = new QLabel;
    m_speed->setObjectName(QStringLiteral("LineSpeed"));
    m_toBoard = new QLabel;
    m_toBoard->setObjectName(QStringLiteral("BytesToBoard"));
    m_fromBoard = new QLabel;
    m_fromBoard->setObjectName(QStringLiteral("BytesFromBoard"));
    grid->addWidget(new QLabel(tr("Speed:")), 0, 0);
    grid->addWidget(m_speed, 0, 1);
    grid->addWidget(new QLabel(tr("Bytes PC to board:")), 1, 0);
    grid->addWidget(m_toBoard, 1, 1);
    grid->addWidget(new QLabel(tr("Bytes board to PC:")), 2, 0);
    grid->addWidget(m_fromBoard, 2, 1);
    grid->setColumnStretch(1, 1);
    return box;
}

QWidget *BoardPanel::buildPorts()
{
    auto *box = new QGroupBox(tr("Port outputs (bit 7 to 0)"));
    auto *grid = new QGridLayout(box);
    const struct {
        const char *name;
        std::array<Led *, 8> &leds;
    } ports[] = {{"A", m_portA}, {"B", m_portB}};
    for (int row = 0; row < 2; ++row) {
        grid->addWidget(new QLabel(tr("Port %1").arg(QLatin1String(ports[row].name))), row, 0);
        for (int bit = 7; bit >= 0; --bit) {
            auto *led = new Led;
            led->setObjectName(QStringLiteral("Port%1%2").arg(QLatin1String(ports[row].name)).arg(bit));
            led->setToolTip(QStringLiteral("P%1%2").arg(QLatin1String(ports[row].name)).arg(bit));
            ports[row].leds[size_t(bit)] = led;
            grid->addWidget(led, row, 8 - bit);
        }
    }
    grid->setColumnStretch(9, 1);
    return box;
}

QWidget *BoardPanel::buildFolder(const QString &linkPath)
{
    auto *box = new QGroupBox(tr("Files"));
    auto *grid = new QGridLayout(box);
    auto *link = new QLabel(QDir::toNativeSeparators(linkPath));
    link->setObjectName(QStringLiteral("LinkPath"));
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *folder = new QLabel(m_stateDir.isEmpty() ? tr("(none: nothing is kept)") : QDir::toNativeSeparators(m_stateDir));
    folder->setObjectName(QStringLiteral("StateFolder"));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_openFolder = new QPushButton(tr("Open"));
    m_openFolder->setObjectName(QStringLiteral("OpenStateFolder"));
    m_openFolder->setEnabled(!m_stateDir.isEmpty());
    grid->addWidget(new QLabel(tr("Line:")), 0, 0);
    grid->addWidget(link, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Memory:")), 1, 0);
    grid->addWidget(folder, 1, 1);
    grid->addWidget(m_openFolder, 1, 2);
    grid->setColumnStretch(1, 1);
    return box;
}

void BoardPanel::makeConnections()
{
    connect(m_timer, &QTimer::timeout, this, &BoardPanel::refresh);
    connect(m_boot, &QRadioButton::clicked, this, [this] { onJumper(true); });
    connect(m_run, &QRadioButton::clicked, this, [this] { onJumper(false); });
    connect(m_power, &QAbstractButton::toggled, this, &BoardPanel::onPower);
    connect(m_reset, &QAbstractButton::clicked, this, &BoardPanel::onReset);
    connect(m_openFolder, &QAbstractButton::clicked, this, &BoardPanel::onOpenFolder);
}

void BoardPanel::onJumper(bool boot)
{
    m_link.send(boot ? "mode boot" : "mode run");
}

void BoardPanel::onPower(bool on)
{
    m_link.send(on ? "power on" : "power off");
}

void BoardPanel::onReset()
{
    m_link.send("reset");
}

void BoardPanel::onOpenFolder()
{
    if (openUrl)
        openUrl(stateFolderUrl());
}

void BoardPanel::refresh()
{
    const BoardStatus s = m_link.status();
    const bool on = s.activity != Activity::Off;
    {
        // Showing what the board says is not a user's move.
        const QSignalBlocker blockPower(m_power);
        const QSignalBlocker blockBoot(m_boot);
        const QSignalBlocker blockRun(m_run);
        m_power->setChecked(on);
        m_boot->setChecked(s.jumper == Jumper::Boot);
        m_run->setChecked(s.jumper == Jumper::Run);
    }
    m_powerLed->setOn(on);
    m_reset->setEnabled(on);
    const auto chip = chipByName(s.chip ? s.chip : "");
    m_part->setText(QString::fromLatin1(chip ? chipFacts(*chip).part : "?"));
    m_mode->setText(on ? QString::fromLatin1(modeName(s.mode)) : QStringLiteral("-"));
    m_state->setText(QString::fromLatin1(activityName(s.activity)));
    m_speed->setText(on ? tr("PC %1 baud, chip %2 baud").arg(s.pcBaud).arg(s.chipBaud)
                        : tr("PC %1 baud").arg(s.pcBaud));
    m_toBoard->setText(QString::number(s.toBoard));
    m_fromBoard->setText(QString::number(s.fromBoard));
    for (int bit = 0; bit < 8; ++bit) {
        m_portA[size_t(bit)]->setOn(on && (s.portA >> bit & 1));
        m_portB[size_t(bit)]->setOn(on && (s.portB >> bit & 1));
    }
}

void BoardPanel::closeEvent(QCloseEvent *event)
{
    m_link.send("quit");
    event->accept();
}

} // namespace vb
