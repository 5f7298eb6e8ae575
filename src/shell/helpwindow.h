#pragma once
// The program's help: HTML pages shipped in a help/ folder, shown in a
// window of the program with a contents page, links and a search over every
// page. HelpIndex is the plain search; HelpWindow the window around it.

#include "state/appcontext.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;

namespace holvar {

struct HelpHit {
    QString file;    // absolute path of the page
    QString title;
    int count = 0;   // occurrences of the words
};

class HelpIndex {
public:
    // Reads every *.html of the folder; false (and *error) when it cannot.
    bool load(const QString &folder, QString *error = nullptr);
    // Pages holding every word (case ignored), most hits first.
    QList<HelpHit> search(const QString &words) const;
    qsizetype pageCount() const { return m_pages.size(); }

private:
    struct Page {
        QString file;
        QString title;
        QString text;   // plain text, lower case
    };
    QList<Page> m_pages;
};

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *owner);

    // Shows the page (the contents page) or, with search, the search box
    // too. An empty result means shown; otherwise it says what failed.
    QString showContents(const QString &indexPath);
    QString showSearch(const QString &indexPath);

    QTextBrowser &browser() { return *m_browser; }
    QListWidget &results() { return *m_results; }
    // Runs a search as the Find button does.
    void find(const QString &words);

private:
    QString load(const QString &indexPath);
    void openHit(QListWidgetItem *item);

    HelpIndex m_index;
    QString m_indexPath;
    QString m_lastWords;
    QTextBrowser *m_browser = nullptr;
    QLineEdit *m_searchText = nullptr;
    QPushButton *m_findButton = nullptr;
    QListWidget *m_results = nullptr;
};

// Help > Contents and Help > Search For Help On...: the help of the program
// in the one help window owned by `owner`, or the message of each failure.
void showHelp(AppContext &ctx, QWidget *owner, bool search);

} // namespace holvar
