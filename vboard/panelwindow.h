#pragma once
// The board's front panel: a small window with the jumper, the reset button
// and the power switch, the line's speeds and byte counts, the chip's mode
// and state, port A and B as LEDs, and the folder of the state files.
//
// The panel never touches the board: its controls send the same command
// lines as the tool's standard input, and it redraws from the snapshots the
// emulator leaves, a few times a second, so the board runs on at full
// speed in its own thread.
//
//     BoardPanel panel({[](const std::string &c) { ... }, [] { return box.get(); }}, link, state);
//     panel.show();

#include "boardstatus.h"

#include <QColor>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

class QAbstractButton;
class QLabel;
class QRadioButton;
class QTimer;

namespace vb {

class Led : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn)

public:
    explicit Led(QWidget *parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    void setColor(const QColor &lit) { m_lit = lit; }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_on = false;
    QColor m_lit{255, 40, 30};
};

struct PanelLink {
    std::function<void(const std::string &)> send; // one command line, no newline
    std::function<BoardStatus()> status;
};

class BoardPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRedrawMs = 250;

    BoardPanel(PanelLink link, const QString &linkPath, const QString &stateDir, QWidget *parent = nullptr);

    // Opens the state folder in the desktop's file manager; replaceable.
    std::function<bool(const QUrl &)> openUrl;
    QUrl stateFolderUrl() const { return QUrl::fromLocalFile(m_stateDir); }

public slots:
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildControls();
    QWidget *buildChip();
    QWidget *buildLine();
    QWidget *buildPorts();
    QWidget *buildFolder(const QString &linkPath);
    void makeConnections();
    void onJumper(bool boot);
    void onPower(bool on);
    void onReset();
    void onOpenFolder();

    PanelLink m_link;
    QString m_stateDir;
    QTimer *m_timer = nullptr;
    QRadioButton *m_boot = nullptr;
    QRadioButton *m_run = nullptr;
    QAbstractButton *m_power = nullptr;
    QAbstractButton *m_reset = nullptr;
    QAbstractButton *m_openFolder = nullptr;
    Led *m_powerLed = nullptr;
    QLabel *m_part = nullptr;
    QLabel *m_mode = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_speed = nullptr;
    QLabel *m_toBoard = nullptr;
    QLabel *m_fromBoard = nullptr;
    std::array<Led *, 8> m_portA{};
    std::array<Led *, 8> m_portB{};
};

} // namespace vb
