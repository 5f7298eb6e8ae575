#pragma once
// frmOptions: the serial port and the device behind each COMn, the two
// automatic-read options, whether a failed assembly is told in a message,
// Send file's pauses, Build and Run's terminal and editor, and the colours
// and fonts of the terminal and the memory grid. Modal, owned by the main window, made once and only hidden
// afterwards, so its pending choices survive Cancel. It writes no settings
// file: what OK applies reaches the store at shutdown.

#include "shell/serialdevices.h"
#include "state/appcontext.h"

#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace holvar {

class Terminal;

// A colour sample: a read-only text box that asks room for its own text in
// its own face, whatever size that face is.
class SampleBox final : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// A sample's pending look: colours as codes (a system colour stays its code).
struct SampleLook {
    uint32_t back = 0;
    uint32_t fore = 0;
    QFont font;
};

class frmOptions : public QDialog {
    Q_OBJECT
public:
    frmOptions(AppContext &ctx, Terminal &term, QWidget *owner);

    // Where the device list comes from; presentSerialDevices unless a test says otherwise.
    void setDeviceLister(DeviceLister lister) { m_lister = std::move(lister); }
    // Shows the dialog modally and returns when it is hidden again.
    void showModal();

    void cmdOK_Click();
    void cmdCancel_Click();
    void BackButtonT_Click();
    void ForButtonT_Click();
    void FontButtonT_Click();
    void BackButtonM_Click();
    void ForButtonM_Click();
    void FontButtonM_Click();
    // The colour picked, or `color` when the chooser was cancelled.
    uint32_t GetColor(uint32_t color);
    // 0 a font was picked (pickedFont()), 1 cancelled.
    uint8_t GetFont(const QFont &start);
    QFont pickedFont() const { return m_pickedFont; }

    SampleLook termSample() const { return m_term; }
    SampleLook memSample() const { return m_mem; }
    // Pending device path of COM(index+1).
    QString pendingDevice(int index) const { return m_pendingPaths[size_t(index)]; }

private:
    void buildLayout();
    void connectHandlers();
    void firstOpening();
    void refreshDevices();
    void showPortDevices();
    void onPortChosen(int index);
    void onDeviceEdited(const QString &text);
    void paintSample(QLineEdit *sample, const SampleLook &look);
    void pickFont(SampleLook &look, QLineEdit *sample);

    AppContext &m_ctx;
    Terminal &m_termWidget;
    DeviceLister m_lister = presentSerialDevices;
    bool m_opened = false;
    bool m_filling = false;
    SampleLook m_term;
    SampleLook m_mem;
    std::array<QString, 4> m_pendingPaths;
    QColor m_lastColor = Qt::black;    // the colour chooser starts from its last pick
    QFont m_pickedFont;

    QLabel *m_label1 = nullptr;
    QComboBox *m_portCombo = nullptr;
    QComboBox *m_deviceCombo = nullptr;
    QGroupBox *m_frame1 = nullptr;
    QLineEdit *m_termText = nullptr;
    QLineEdit *m_memText = nullptr;
    QPushButton *m_forT = nullptr, *m_backT = nullptr, *m_fontT = nullptr;
    QPushButton *m_forM = nullptr, *m_backM = nullptr, *m_fontM = nullptr;
    QCheckBox *m_autoReadE = nullptr;
    QCheckBox *m_autoReadM = nullptr;
    QCheckBox *m_assembleMessage = nullptr;   // a failed assembly also in a message box
    QLabel *m_transferLabel = nullptr;
    QComboBox *m_transferBaud = nullptr;      // Program and Read Code Memory's speed
    QSpinBox *m_charDelay = nullptr;          // Send file's pauses, ms
    QSpinBox *m_lineDelay = nullptr;
    QCheckBox *m_buildRunClear = nullptr;     // Build and Run clears the terminal instead of marking it
    QLineEdit *m_editorCommand = nullptr;     // with {file} and {line}; empty: the default
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

// The dialog of this run, made on first use.
frmOptions &optionsDialog(AppContext &ctx, Terminal &term, QWidget *owner);

// The code to store for a colour now shown: the code kept so far when it
// still gives that colour (a system colour stays a system colour), else the
// colour's own code.
uint32_t keepColorCode(uint32_t kept, const QColor &shown, const QPalette &palette);

} // namespace holvar
