#include "shell/buildpanel.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace holvar {

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kLineRole = Qt::UserRole + 1;
constexpr int kShownRows = 5;   // more scroll
} // namespace

BuildPanel::BuildPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BuildPanel"));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("lblBuildResult"));
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->setWordWrap(true);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lstBuildMessages"));
    m_list->setHeaderLabels({tr("File"), tr("Line"), tr("Message")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(true);
    m_list->setFocusPolicy(Qt::ClickFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_result);
    layout->addWidget(m_list);
    m_list->hide();
    hide();
    connect(m_list, &QTreeWidget::itemActivated, this, &BuildPanel::onActivated);
}

void BuildPanel::showResult(const QString &summary, const QList<BuildMessage> &messages)
{
    m_result->setText(summary);
    m_list->clear();
    for (const BuildMessage &m : messages) {
        auto *item = new QTreeWidgetItem(
            m_list, {QFileInfo(m.file).fileName(), m.line > 0 ? QString::number(m.line) : QString(), m.text});
        item->setData(0, kPathRole, m.file);
        item->setData(0, kLineRole, m.line);
        item->setToolTip(0, m.file);
        item->setToolTip(2, m.text);
    }
    m_list->setVisible(!messages.isEmpty());
    if (!messages.isEmpty()) {
        const int row = m_list->sizeHintForRow(0);
        m_list->setFixedHeight(m_list->header()->sizeHint().height() + row * std::min<int>(int(messages.size()), kShownRows)
                               + 2 * m_list->frameWidth());
        m_list->setCurrentItem(m_list->topLevelItem(0));
    }
    show();
}

void BuildPanel::onActivated(QTreeWidgetItem *item)
{
    const QString file = item ? item->data(0, kPathRole).toString() : QString();
    if (!file.isEmpty())
        emit openRequested(file, item->data(0, kLineRole).toInt());
}

} // namespace holvar
