#include "board/cfgfrm.h"

#include "board/configure.h"
#include "platform/twips.h"
#include "state/appcontext.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace holvar {

namespace {

int px(int twips) { return twipsToScreen(twips); }
QRect twipRect(int left, int top, int width, int height) { return twipsToScreen(left, top, width, height); }

} // namespace

CfgFrm::CfgFrm(AppContext &ctx, QWidget *parent) : QDialog(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("CfgFrm"));
    setWindowTitle(QStringLiteral("HC11 Configuration Options"));
    setFixedSize(px(4545), px(2355));

    m_label = new QLabel(QStringLiteral("Turn opton on or off.  Checked box = Option Enabled"), this);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setGeometry(twipRect(240, 240, 4185, 465));
    m_label->setWordWrap(true);   // a wider face than the designed one still fits

    static const char *const captions[4] = {"EEON  On Chip EEPROM", "ROMON On Chip ROM",
                                            "NOCOP Watchdog System", "NOSEC Security"};
    for (int i = 0; i < 4; ++i) {
        auto *box = new QCheckBox(QString::fromLatin1(captions[i]), this);
        box->setObjectName(QStringLiteral("Check%1").arg(i + 1));
        box->setGeometry(twipRect(240, 720 + 360 * i, 2775, 300));
        m_checks[size_t(i)] = box;
    }

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OKButton"));
    m_ok->setGeometry(twipRect(3120, 840, 1215, 375));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    m_cancel->setGeometry(twipRect(3120, 1320, 1215, 375));

    connect(m_ok, &QPushButton::clicked, this, &CfgFrm::OKButton_Click);
    connect(m_cancel, &QPushButton::clicked, this, &CfgFrm::CancelButton_Click);

    // Centred once, when first made; afterwards it keeps where the user put it.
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
    m_ctx.link.RxByte = configValue(checks());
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
