#pragma once
// Build and Run's place under the terminal: its result line, and the
// assembler's and linker's messages as a list of file, line and message. A
// double-click (or Enter) on a row with a place asks for the source there.
// Hidden until Build and Run first reports; the list only while it has rows.

#include "shell/buildmessages.h"

#include <QWidget>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace holvar {

class BuildPanel : public QWidget {
    Q_OBJECT
public:
    explicit BuildPanel(QWidget *parent = nullptr);

    void showResult(const QString &summary, const QList<BuildMessage> &messages);

signals:
    void openRequested(const QString &file, int line);

private:
    void onActivated(QTreeWidgetItem *item);

    QLabel *m_result = nullptr;
    QTreeWidget *m_list = nullptr;
};

} // namespace holvar
