#include "membuf/rangfrm1.h"

#include "image/memimage.h"
#include "platform/platform.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace holvar {

Rangfrm1::Rangfrm1(AppContext &ctx) : QWidget(nullptr, Qt::Window), m_ctx(ctx)
{
    setObjectName(QStringLiteral("Rangfrm1"));
    setWindowTitle(QStringLiteral("Select Address Range to Read: "));
    setFont(fontFromSettings(QStringLiteral("MS Sans Serif"), 8.25, QFont::SansSerif));

    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    QLabel *start = label("Label1", QStringLiteral("Start at Address: "));
    QLabel *end = label("Label2", QStringLiteral("End at Address: "));
    QLabel *note = label("Label3", QStringLiteral("* Note:  All data will be read in 256 byte blocks."));

    QFont bold = fontFromSettings(QStringLiteral("MS Sans Serif"), 9.75, QFont::SansSerif);
    bold.setBold(true);
    auto address = [this, &bold](const char *name) {
        auto *t = new QLineEdit(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setFont(bold);
        t->setMinimumWidth(twipsToScreen(975));
        return t;
    };
    m_text1 = address("Text1");
    m_text2 = address("Text2");
    start->setBuddy(m_text1);
    end->setBuddy(m_text2);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OKButton"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));

    // Laid out, so each caption has the room its face needs. The border is
    // sizable: room the window gets beyond that stays empty, right and below.
    auto *grid = new QGridLayout;
    grid->addWidget(start, 0, 0);
    grid->addWidget(m_text1, 0, 1);
    grid->addWidget(m_ok, 0, 3);
    grid->addWidget(end, 1, 0);
    grid->addWidget(m_text2, 1, 1);
    grid->addWidget(m_cancel, 1, 3);
    grid->setColumnMinimumWidth(2, twipsToScreen(360));
    grid->addWidget(note, 2, 0, 1, 4);
    auto *row = new QHBoxLayout;
    row->addLayout(grid);
    row->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addLayout(row);
    layout->addStretch(1);

    setTabOrder(m_ok, m_cancel);
    setTabOrder(m_cancel, m_text1);
    setTabOrder(m_text1, m_text2);
    m_ok->setFocus();

    connect(m_text1, &QLineEdit::textChanged, this, &Rangfrm1::Text1_Change);
    connect(m_text2, &QLineEdit::textChanged, this, &Rangfrm1::Text2_Change);
    connect(m_ok, &QPushButton::clicked, this, &Rangfrm1::OKButton_Click);
    connect(m_cancel, &QPushButton::clicked, this, &Rangfrm1::CancelButton_Click);

    // The designed 4680 x 1770 twips, or more where the captions need it.
    ensurePolished();
    layout->activate();
    resize(QSize(twipsToScreen(4680), twipsToScreen(1770)).expandedTo(minimumSize()));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + s.width() / 2 - width() / 2, s.y() + s.height() / 2 - height() / 2);
    }
}

void Rangfrm1::UpdateReadStart()
{
    m_text1->setText(QString::number(uint32_t(m_ctx.image.RangeStart), 16).toUpper());
    m_text1->repaint();
}

void Rangfrm1::UpdateReadEnd()
{
    m_text2->setText(QString::number(uint32_t(m_ctx.image.RangeEnd), 16).toUpper());
    m_text2->repaint();
}

void Rangfrm1::Text1_Change() { m_ctx.image.RangeStart = StrHexNum(m_text1->text(), 0, 2); }
void Rangfrm1::Text2_Change() { m_ctx.image.RangeEnd = StrHexNum(m_text2->text(), 0, 2); }

void Rangfrm1::OKButton_Click()
{
    if (m_ctx.image.RangeStart > m_ctx.image.RangeEnd) {
        const DialogsOver over(m_ctx.platform, this);
        m_ctx.platform.message(QStringLiteral(" Start address must be LESS THAN End address "),
                               MsgIcon::Exclamation);
        return;
    }
    m_ctx.dialog.ButtonCode = 1;
}

void Rangfrm1::CancelButton_Click() { m_ctx.dialog.ButtonCode = 2; }

void Rangfrm1::closeEvent(QCloseEvent *event)
{
    m_ctx.dialog.ButtonCode = 2;
    event->accept();
}

Rangfrm1 &rangfrm1(AppContext &ctx)
{
    if (auto *w = qobject_cast<Rangfrm1 *>(ctx.windows.Rangfrm1.data()))
        return *w;
    auto *w = new Rangfrm1(ctx);
    ctx.windows.Rangfrm1 = w;
    return *w;
}

} // namespace holvar
