#include "shell/frmoptions.h"

#include "board/fastline.h"

#include "platform/designedsize.h"
#include "platform/platform.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/editorcommand.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace holvar {

namespace {

constexpr int kDetailRole = Qt::UserRole + 1;

// A list entry shows its text and, after it, a detail (the device behind a
// COMn, a device's description); the text alone is what a choice puts in
// the box.
class DetailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString detail = index.data(kDetailRole).toString();
        if (!detail.isEmpty())
            option->text += QStringLiteral("    ") + detail;
    }
};

void fitPopup(QComboBox *combo)
{
    auto *view = combo->view();
    view->setMinimumWidth(std::max(combo->width(), view->sizeHintForColumn(0) + 24));
}

QFont sampleFont(const QString &family, double size)
{
    return fontFromSettings(family, std::clamp(size, kMinFontSize, kMaxFontSize), QFont::Monospace);
}

} // namespace

QSize SampleBox::sizeHint() const
{
    // A text box asks room for seventeen x's; a sample asks for its text,
    // the ink of a large glyph past its advance and the cursor included.
    const QSize usual = QLineEdit::sizeHint();
    const QFontMetricsF fm(font());
    const double ink = std::max(fm.horizontalAdvance(text()), fm.boundingRect(text()).right());
    const int cursor = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    const int frameAndMargins = usual.width() - 17 * QFontMetrics(font()).horizontalAdvance(QLatin1Char('x'));
    return {frameAndMargins + int(std::ceil(ink)) + cursor + 1, usual.height()};
}

uint32_t keepColorCode(uint32_t kept, const QColor &shown, const QPalette &palette)
{
    if (colorFromCode(kept, palette).rgb() == shown.rgb())
        return kept;
    return colorCode(shown);
}

frmOptions::frmOptions(AppContext &ctx, Terminal &term, QWidget *owner)
    : QDialog(owner), m_ctx(ctx), m_termWidget(term)
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);
    buildLayout();
    connectHandlers();
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.width() / 2 - width() / 2, s.height() / 2 - height() / 2);
    }
}

void frmOptions::buildLayout()
{
    m_label1 = new QLabel(QStringLiteral("Serial Port:"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));

    m_portCombo = new QComboBox(this);
    m_portCombo->setObjectName(QStringLiteral("PortCombo"));
    m_portCombo->setItemDelegate(new DetailDelegate(m_portCombo));
    m_label1->setBuddy(m_portCombo);

    // The device behind the selected COMn: one present, or a typed path.
    m_deviceCombo = new QComboBox(this);
    m_deviceCombo->setObjectName(QStringLiteral("DeviceCombo"));
    m_deviceCombo->setMinimumWidth(twipsToScreen(2070));
    m_deviceCombo->setEditable(true);
    m_deviceCombo->setInsertPolicy(QComboBox::NoInsert);
    m_deviceCombo->setItemDelegate(new DetailDelegate(m_deviceCombo));
    m_deviceCombo->setToolTip(
        tr("Device of the selected port: pick one present or type a path"));

    m_frame1 = new QGroupBox(QStringLiteral(" Colors "), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    auto *colors = new QGridLayout(m_frame1);

    auto sample = [this, colors](const char *name, const char *text, int row) {
        auto *t = new SampleBox(QString::fromLatin1(text), m_frame1);
        t->setObjectName(QString::fromLatin1(name));
        t->setFont(sampleFont(QStringLiteral("Courier New"), 8.25));
        t->setReadOnly(true);
        colors->addWidget(t, row, 0);
        return t;
    };
    auto button = [this, colors](const char *name, const char *caption, int row, int column) {
        auto *b = new QPushButton(QString::fromLatin1(caption), m_frame1);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        colors->addWidget(b, row, column);
        return b;
    };
    m_termText = sample("TermText", " Terminal Window", 0);
    m_forT = button("ForButtonT", "For", 0, 1);
    m_backT = button("BackButtonT", "Back", 0, 2);
    m_fontT = button("FontButtonT", "Font", 0, 3);
    m_memText = sample("MemText", " Memory Buffer", 1);
    m_forM = button("ForButtonM", "For", 1, 1);
    m_backM = button("BackButtonM", "Back", 1, 2);
    m_fontM = button("FontButtonM", "Font", 1, 3);

    m_autoReadE = new QCheckBox(
        QStringLiteral("Automatically read Internal EEPROM when Internal EEPROM Utilities is selected"),
        this);
    m_autoReadE->setObjectName(QStringLiteral("AutoReadE"));
    m_autoReadM = new QCheckBox(
        QStringLiteral("Automatically read EEPROM when opening Memory Buffer window"), this);
    m_autoReadM->setObjectName(QStringLiteral("AutoReadM"));
    m_assembleMessage = new QCheckBox(tr("Show a message when an assembly fails"), this);
    m_assembleMessage->setObjectName(QStringLiteral("AssembleMessage"));

    // Send file's pauses, for a board program slower than the line.
    auto delay = [this](const char *name) {
        auto *box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, kMaxSendDelay);
        box->setSuffix(tr(" ms"));
        return box;
    };
    m_charDelay = delay("SendCharDelay");
    m_lineDelay = delay("SendLineDelay");
    auto *delays = new QFormLayout;
    delays->addRow(tr("Send: pause after each character"), m_charDelay);
    delays->addRow(tr("Send: pause after each line"), m_lineDelay);

    m_buildRunClear = new QCheckBox(tr("Build and Run clears the terminal instead of marking the run"), this);
    m_buildRunClear->setObjectName(QStringLiteral("BuildRunClear"));
    m_editorCommand = new QLineEdit(this);
    m_editorCommand->setObjectName(QStringLiteral("EditorCommand"));
    m_editorCommand->setPlaceholderText(defaultEditorCommand());
    m_editorCommand->setToolTip(tr("Opens a Build and Run message's source at its line: {file} and {line} stand "
                                   "for them, e.g. vim +{line} {file}, code -g {file}:{line}, kate -l {line} "
                                   "{file}. Empty: the one shown."));

    m_transferLabel = new QLabel(tr("Transfer speed:"), this);
    m_transferLabel->setObjectName(QStringLiteral("TransferLabel"));
    m_transferBaud = new QComboBox(this);
    m_transferBaud->setObjectName(QStringLiteral("TransferBaud"));
    for (const int baud : kTransferBauds)
        m_transferBaud->addItem(baud == kStandardBaud ? tr("%1 (standard)").arg(baud) : QString::number(baud), baud);
    m_transferBaud->setToolTip(tr("Program and Read Code Memory: above 9600 the fast loader, where the serial "
                                  "adapter makes the speed"));
    m_transferLabel->setBuddy(m_transferBaud);
    delays->addRow(m_transferLabel, m_transferBaud);
    delays->addRow(tr("Editor command:"), m_editorCommand);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setAutoDefault(false);

    // Laid out, not placed: every caption keeps the room its face needs,
    // and the dialog takes the size of what it holds, the designed
    // 7050 x 2865 twips at least.
    auto *port = new QVBoxLayout;
    port->addWidget(m_label1);
    port->addWidget(m_portCombo);
    port->addWidget(m_deviceCombo);
    port->addStretch();
    auto *top = new QHBoxLayout;
    top->addLayout(port);
    top->addWidget(m_frame1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    auto *layout = new QVBoxLayout;
    layout->addLayout(top);
    layout->addWidget(m_autoReadE);
    layout->addWidget(m_autoReadM);
    layout->addWidget(m_assembleMessage);
    layout->addWidget(m_buildRunClear);
    layout->addLayout(delays);
    layout->addStretch();
    layout->addLayout(buttons);
    layOutAtDesignedSize(*this, layout, 7050, 2865);
}

void frmOptions::connectHandlers()
{
    connect(m_ok, &QPushButton::clicked, this, &frmOptions::cmdOK_Click);
    connect(m_cancel, &QPushButton::clicked, this, &frmOptions::cmdCancel_Click);
    connect(m_forT, &QPushButton::clicked, this, &frmOptions::ForButtonT_Click);
    connect(m_backT, &QPushButton::clicked, this, &frmOptions::BackButtonT_Click);
    connect(m_fontT, &QPushButton::clicked, this, &frmOptions::FontButtonT_Click);
    connect(m_forM, &QPushButton::clicked, this, &frmOptions::ForButtonM_Click);
    connect(m_backM, &QPushButton::clicked, this, &frmOptions::BackButtonM_Click);
    connect(m_fontM, &QPushButton::clicked, this, &frmOptions::FontButtonM_Click);
    connect(m_portCombo, &QComboBox::currentIndexChanged, this, &frmOptions::onPortChosen);
    connect(m_deviceCombo, &QComboBox::currentTextChanged, this, &frmOptions::onDeviceEdited);
    // The check boxes are where the options live: a click counts at once.
    connect(m_autoReadE, &QCheckBox::toggled, this,
            [this](bool on) { m_ctx.settings.AutoReadEEP = on ? 1 : 0; });
    connect(m_autoReadM, &QCheckBox::toggled, this,
            [this](bool on) { m_ctx.settings.AutoReadMem = on ? 1 : 0; });
    connect(m_assembleMessage, &QCheckBox::toggled, this,
            [this](bool on) { m_ctx.settings.AssembleMessage = on ? 1 : 0; });
    connect(m_buildRunClear, &QCheckBox::toggled, this,
            [this](bool on) { m_ctx.settings.BuildRunClear = on ? 1 : 0; });
}

// The first opening takes the live port, the terminal's and the grid's
// look, the transfer speed and Send's pauses; later ones show the dialog
// as it was left.
void frmOptions::firstOpening()
{
    m_opened = true;
    m_pendingPaths = m_ctx.link.PortPaths;
    m_filling = true;
    m_portCombo->clear();
    for (int i = 0; i < 4; ++i)
        m_portCombo->addItem(QStringLiteral("COM%1").arg(i + 1));
    bool ok = false;
    const int index = m_ctx.link.PortIndex.trimmed().toInt(&ok);
    m_portCombo->setCurrentIndex(ok && index >= 0 && index < 4 ? index : 0);
    m_filling = false;

    const QPalette palette = QApplication::palette();
    const Settings &s = m_ctx.settings;
    m_term.back = keepColorCode(s.TermBackColor, m_termWidget.backColor(), palette);
    m_term.fore = keepColorCode(s.TermForColor, m_termWidget.foreColor(), palette);
    m_term.font = sampleFont(m_termWidget.font().family(), m_termWidget.font().pointSizeF());
    m_mem = {s.MemBackColor, s.MemForColor, sampleFont(s.MemFontName, s.MemFontSize)};
    paintSample(m_termText, m_term);
    paintSample(m_memText, m_mem);
    m_transferBaud->setCurrentIndex(std::max(0, m_transferBaud->findData(s.TransferBaud)));
    m_charDelay->setValue(s.SendCharDelay);
    m_lineDelay->setValue(s.SendLineDelay);
    m_editorCommand->setText(s.EditorCommand);
}

void frmOptions::showModal()
{
    if (!m_opened)
        firstOpening();
    m_autoReadE->setChecked(m_ctx.settings.AutoReadEEP != 0);
    m_autoReadM->setChecked(m_ctx.settings.AutoReadMem != 0);
    m_assembleMessage->setChecked(m_ctx.settings.AssembleMessage != 0);
    m_buildRunClear->setChecked(m_ctx.settings.BuildRunClear != 0);
    refreshDevices();
    exec();
}

// The devices present change while the program runs (adapters come and
// go): the list is taken afresh at every opening, the pending choice stays.
void frmOptions::refreshDevices()
{
    const QList<SerialDevice> devices = m_lister ? m_lister() : QList<SerialDevice>{};
    m_filling = true;
    m_deviceCombo->clear();
    for (const SerialDevice &d : devices) {
        m_deviceCombo->addItem(d.path, d.path);
        QString detail = d.description;
        if (d.node != d.path)
            detail = detail.isEmpty() ? d.node : detail + QStringLiteral(" (") + d.node + QLatin1Char(')');
        m_deviceCombo->setItemData(m_deviceCombo->count() - 1, detail, kDetailRole);
        m_deviceCombo->setItemData(m_deviceCombo->count() - 1, detail, Qt::ToolTipRole);
    }
    m_filling = false;
    showPortDevices();
    fitPopup(m_deviceCombo);
}

void frmOptions::showPortDevices()
{
    for (int i = 0; i < m_portCombo->count() && i < 4; ++i) {
        m_portCombo->setItemData(i, m_pendingPaths[size_t(i)], kDetailRole);
        m_portCombo->setItemData(i, m_pendingPaths[size_t(i)], Qt::ToolTipRole);
    }
    fitPopup(m_portCombo);
    const int index = m_portCombo->currentIndex();
    if (index < 0)
        return;
    m_filling = true;
    m_deviceCombo->setEditText(m_pendingPaths[size_t(index)]);
    m_filling = false;
}

void frmOptions::onPortChosen(int index)
{
    if (m_filling || index < 0)
        return;
    showPortDevices();
}

void frmOptions::onDeviceEdited(const QString &text)
{
    const int index = m_portCombo->currentIndex();
    if (m_filling || index < 0 || index >= 4)
        return;
    const QString path = text.trimmed();
    if (path.isEmpty())
        return;   // a cleared box is no choice; the last path stands
    m_pendingPaths[size_t(index)] = path;
    m_portCombo->setItemData(index, path, kDetailRole);
    m_portCombo->setItemData(index, path, Qt::ToolTipRole);
}

void frmOptions::paintSample(QLineEdit *sample, const SampleLook &look)
{
    const QPalette app = QApplication::palette();
    QPalette p = sample->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, colorFromCode(look.back, app));
        p.setColor(group, QPalette::Text, colorFromCode(look.fore, app));
    }
    sample->setPalette(p);
    sample->setFont(look.font);
    sample->updateGeometry();   // the dialog grows or shrinks with the face
}

uint32_t frmOptions::GetColor(uint32_t color)
{
    const std::optional<QColor> picked = m_ctx.platform.chooseColor(m_lastColor);
    if (!picked || !picked->isValid())
        return color;
    m_lastColor = *picked;
    return colorCode(*picked);
}

uint8_t frmOptions::GetFont(const QFont &start)
{
    const std::optional<QFont> picked = m_ctx.platform.chooseFont(start);
    if (!picked)
        return 1;
    m_pickedFont = *picked;
    return 0;
}

void frmOptions::pickFont(SampleLook &look, QLineEdit *sample)
{
    if (GetFont(look.font) != 0)
        return;
    // Name and size only: bold, italic and the rest stay as they were.
    double size = m_pickedFont.pointSizeF();
    if (size <= 0 && m_pickedFont.pixelSize() > 0)
        size = m_pickedFont.pixelSize() * 72.0 / screenDpi();
    if (size <= 0)
        size = look.font.pointSizeF();
    look.font = sampleFont(m_pickedFont.family(), size);
    paintSample(sample, look);
}

void frmOptions::BackButtonT_Click()
{
    m_term.back = GetColor(m_term.back);
    paintSample(m_termText, m_term);
}

void frmOptions::ForButtonT_Click()
{
    m_term.fore = GetColor(m_term.fore);
    paintSample(m_termText, m_term);
}

void frmOptions::FontButtonT_Click() { pickFont(m_term, m_termText); }

void frmOptions::BackButtonM_Click()
{
    m_mem.back = GetColor(m_mem.back);
    paintSample(m_memText, m_mem);
}

void frmOptions::ForButtonM_Click()
{
    m_mem.fore = GetColor(m_mem.fore);
    paintSample(m_memText, m_mem);
}

void frmOptions::FontButtonM_Click() { pickFont(m_mem, m_memText); }

void frmOptions::cmdOK_Click()
{
    // The pauses, the transfer speed and the editor do not wait on the port:
    // they count whatever it does.
    m_ctx.settings.SendCharDelay = m_charDelay->value();
    m_ctx.settings.SendLineDelay = m_lineDelay->value();
    m_ctx.settings.TransferBaud = m_transferBaud->currentData().toInt();
    m_ctx.settings.EditorCommand = m_editorCommand->text().trimmed();
    const PortChoice port{QString::number(std::max(0, m_portCombo->currentIndex())), m_pendingPaths};
    if (m_ctx.busy.commands != 0 || m_ctx.busy.sends != 0) {
        // Closing the port would cut the conversation on it: a new port
        // waits for its end, the rest applies now.
        if (port == PortChoice{m_ctx.link.PortIndex, m_ctx.link.PortPaths}) {
            m_ctx.link.PortWaiting.reset();
        } else {
            m_ctx.link.PortWaiting = port;
            const DialogsOver over(m_ctx.platform, this);
            m_ctx.platform.message(tr("A board command or Send is using the serial port: COM%1 is opened "
                                      "when it ends.")
                                       .arg(port.index.toInt() + 1));
        }
    } else {
        m_ctx.link.PortWaiting.reset();   // this choice comes after it
        if (m_ctx.serial->choosePort(port) != 0)
            return;   // its message is shown; another port can be picked
    }

    const QPalette palette = QApplication::palette();
    m_termWidget.setColors(colorFromCode(m_term.back, palette), colorFromCode(m_term.fore, palette));
    m_termWidget.setFont(fontFromSettings(m_term.font.family(), m_term.font.pointSizeF(),
                                          QFont::Monospace));
    Settings &s = m_ctx.settings;
    s.TermBackColor = m_term.back;
    s.TermForColor = m_term.fore;
    s.TermFontName = m_term.font.family();
    s.TermFontSize = m_term.font.pointSizeF();
    s.MemBackColor = m_mem.back;
    s.MemForColor = m_mem.fore;
    s.MemFontName = m_mem.font.family();
    s.MemFontSize = m_mem.font.pointSizeF();
    if (m_ctx.windows.EEPFrm)
        QMetaObject::invokeMethod(m_ctx.windows.EEPFrm, "applyGridLook");
    accept();
}

void frmOptions::cmdCancel_Click() { reject(); }

frmOptions &optionsDialog(AppContext &ctx, Terminal &term, QWidget *owner)
{
    if (!ctx.windows.frmOptions)
        ctx.windows.frmOptions = new frmOptions(ctx, term, owner);
    return *static_cast<frmOptions *>(ctx.windows.frmOptions.data());
}

} // namespace holvar
