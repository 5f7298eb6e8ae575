#include "board/cfgfrm.h"

#include "board/configure.h"
#include "platform/twips.h"
#include "state/appcontext.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace holvar {

namespace {

int px(int twips) { return twipsToScreen(twips); }

} // namespace

CfgFrm::CfgFrm(AppContext &ctx, QWidget *parent) : QDialog(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("CfgFrm"));
    setWindowTitle(QStringLiteral("HC11 Configuration Options"));

    m_label = new QLabel(QStringLiteral("Turn opton on or off.  Checked box = Option Enabled"), this);
    // One line: a wrapped label's height depends on the width it gets,
    // which a window's least size does not follow.
    m_label->setObjectName(QStringLiteral("Label1"));

    static const char *const captions[4] = {"EEON  On Chip EEPROM", "ROMON On Chip ROM",
                                            "NOCOP Watchdog System", "NOSEC Security"};
    auto *boxes = new QVBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto *box = new QCheckBox(QString::fromLatin1(captions[i]), this);
        box->setObjectName(QStringLiteral("Check%1").arg(i + 1));
        boxes->addWidget(box);
        m_checks[size_t(i)] = box;
    }

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OKButton"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));

    // Laid out, so each caption has the room its face needs.
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    auto *row = new QHBoxLayout;
    row->addLayout(boxes, 1);
    row->addSpacing(px(105));
    row->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(m_label);
    layout->addLayout(row);

    connect(m_ok, &QPushButton::clicked, this, &CfgFrm::OKButton_Click);
    connect(m_cancel, &QPushButton::clicked, this, &CfgFrm::CancelButton_Click);

    // Centred once, when first made; afterwards it keeps where the user put it.
    // The designed 4545 x 2355 twips, or more where the captions need it.
    ensurePolished();
    layout->activate();
    resize(QSize(px(4545), px(2355)).expandedTo(minimumSize()));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.width() / 2 - width() / 2, s.height() / 2 - height() / 2);
    }
}

void CfgFrm::setChecks(const std::array<bool, 4> &ticked)
{
    for (size_t i = 0; i < 4; ++i)
        m_checks[i]->setChecked(ticked[i]);
}

std::array<bool, 4> CfgFrm::checks() const
{
    std::array<bool, 4> out{};
    for (size_t i = 0; i < 4; ++i)
        out[i] = m_checks[i]->isChecked();
    return out;
}

void CfgFrm::OKButton_Click()
{
    m_value = configValue(checks());
    m_ctx.dialog.ButtonCode = 1;
}

void CfgFrm::CancelButton_Click()
{
    m_ctx.dialog.ButtonCode = 2;
}

void CfgFrm::reject()
{
    // No hide here: the waiting command hides the dialog once it sees the code.
    CancelButton_Click();
}

CfgFrm &cfgFrm(AppContext &ctx)
{
    if (!ctx.windows.CfgFrm)
        ctx.windows.CfgFrm = new CfgFrm(ctx);
    return *static_cast<CfgFrm *>(ctx.windows.CfgFrm.data());
}

} // namespace holvar
