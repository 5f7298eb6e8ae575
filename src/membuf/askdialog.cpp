#include "membuf/askdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace holvar {

AskDialog::AskDialog(const QString &name, const QString &title, const QString &label, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(title);
    auto *caption = new QLabel(label, this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("Text1"));
    m_text->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('M')) * 18);
    caption->setBuddy(m_text);
    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_text);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { emit asked(m_text->text()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AskDialog::ask()
{
    m_text->selectAll();
    m_text->setFocus();
    open();
}

} // namespace holvar
