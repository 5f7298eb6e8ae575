#include "shell/helpwindow.h"

#include "platform/datapaths.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace holvar {

namespace {

const QString kIndexPage = QStringLiteral("help/index.html");
const QString kNoHelp = QStringLiteral(
    "Unable to display Help Contents. There is no Help associated with this project.");

QStringList wordsOf(const QString &text)
{
    return text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

bool HelpIndex::load(const QString &folder, QString *error)
{
    m_pages.clear();
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(f.fileName(), f.errorString());
            return false;
        }
        QTextDocument doc;
        doc.setHtml(QString::fromUtf8(f.readAll()));
        QString title = doc.metaInformation(QTextDocument::DocumentTitle).trimmed();
        if (title.isEmpty())
            title = name;
        m_pages.append({f.fileName(), title, doc.toPlainText().toLower()});
    }
    return true;
}

QList<HelpHit> HelpIndex::search(const QString &words) const
{
    const QStringList wanted = wordsOf(words);
    QList<HelpHit> hits;
    if (wanted.isEmpty())
        return hits;
    for (const Page &p : m_pages) {
        int total = 0;
        bool all = true;
        for (const QString &w : wanted) {
            const int n = int(p.text.count(w)) + int(p.title.toLower().count(w));
            if (n == 0) {
                all = false;
                break;
            }
            total += n;
        }
        if (all)
            hits.append({p.file, p.title, total});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const HelpHit &a, const HelpHit &b) { return a.count > b.count; });
    return hits;
}

HelpWindow::HelpWindow(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(kAppTitle + QStringLiteral(" Help"));
    resize(760, 560);

    auto *contents = new QPushButton(tr("&Contents"), this);
    contents->setObjectName(QStringLiteral("contentsButton"));
    auto *back = new QPushButton(tr("&Back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    auto *forward = new QPushButton(tr("For&ward"), this);
    forward->setObjectName(QStringLiteral("forwardButton"));
    m_searchText = new QLineEdit(this);
    m_searchText->setObjectName(QStringLiteral("searchText"));
    m_searchText->setPlaceholderText(tr("Search the help for..."));
    m_findButton = new QPushButton(tr("&Find"), this);
    m_findButton->setObjectName(QStringLiteral("findButton"));

    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("searchResults"));
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("helpView"));
    m_browser->setOpenExternalLinks(false);

    auto *bar = new QHBoxLayout;
    bar->addWidget(contents);
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(tr("Search:"), this));
    bar->addWidget(m_searchText, 1);
    bar->addWidget(m_findButton);
    auto *split = new QSplitter(this);
    split->addWidget(m_results);
    split->addWidget(m_browser);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 560});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(split, 1);
    m_results->hide();

    connect(contents, &QPushButton::clicked, this, [this] { showContents(m_indexPath); });
    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
    connect(m_findButton, &QPushButton::clicked, this, [this] { find(m_searchText->text()); });
    connect(m_searchText, &QLineEdit::returnPressed, this, [this] { find(m_searchText->text()); });
    connect(m_results, &QListWidget::itemActivated, this, &HelpWindow::openHit);
    connect(m_results, &QListWidget::itemClicked, this, &HelpWindow::openHit);
    back->setEnabled(false);
    forward->setEnabled(false);
}

QString HelpWindow::load(const QString &indexPath)
{
    QFile index(indexPath);
    if (!index.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(indexPath, index.errorString());
    QString error;
    if (indexPath != m_indexPath || m_index.pageCount() == 0) {
        if (!m_index.load(QFileInfo(indexPath).absolutePath(), &error))
            return error;
        m_indexPath = indexPath;
        m_browser->setSearchPaths({QFileInfo(indexPath).absolutePath()});
        m_browser->setSource(QUrl::fromLocalFile(indexPath));
        m_browser->clearHistory();
    }
    return {};
}

QString HelpWindow::showContents(const QString &indexPath)
{
    const QString error = load(indexPath);
    if (!error.isEmpty())
        return error;
    if (m_browser->source() != QUrl::fromLocalFile(indexPath))
        m_browser->setSource(QUrl::fromLocalFile(indexPath));
    show();
    raise();
    activateWindow();
    return {};
}

QString HelpWindow::showSearch(const QString &indexPath)
{
    const QString error = load(indexPath);
    if (!error.isEmpty())
        return error;
    m_results->show();
    show();
    raise();
    activateWindow();
    m_searchText->setFocus();
    m_searchText->selectAll();
    return {};
}

void HelpWindow::find(const QString &words)
{
    m_searchText->setText(words);
    m_lastWords = words;
    m_results->clear();
    m_results->show();
    const QList<HelpHit> hits = m_index.search(words);
    for (const HelpHit &h : hits) {
        auto *item = new QListWidgetItem(h.title, m_results);
        item->setData(Qt::UserRole, h.file);
        item->setToolTip(tr("%n occurrence(s)", nullptr, h.count));
    }
    if (hits.isEmpty()) {
        auto *none = new QListWidgetItem(tr("Nothing found."), m_results);
        none->setFlags(Qt::NoItemFlags);
        return;
    }
    m_results->setCurrentRow(0);
    openHit(m_results->item(0));
}

void HelpWindow::openHit(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString file = item->data(Qt::UserRole).toString();
    if (file.isEmpty())
        return;
    m_browser->setSource(QUrl::fromLocalFile(file));
    const QStringList words = wordsOf(m_lastWords);
    if (!words.isEmpty()) {
        m_browser->moveCursor(QTextCursor::Start);
        m_browser->find(words.first());
    }
}

void showHelp(AppContext &ctx, QWidget *owner, bool search)
{
    const QString indexPath = dataFilePath(ctx.ProgramFolder, kIndexPage);
    if (!QFileInfo::exists(indexPath)) {
        ctx.platform.messageBox({kNoHelp, owner ? owner->windowTitle() : kAppTitle,
                                 MsgIcon::Information, MsgButtons::Ok});
        return;
    }
    auto *window = owner ? owner->findChild<HelpWindow *>(QStringLiteral("HelpWindow"),
                                                          Qt::FindDirectChildrenOnly)
                         : nullptr;
    if (!window)
        window = new HelpWindow(owner);
    const QString error = search ? window->showSearch(indexPath) : window->showContents(indexPath);
    if (!error.isEmpty())
        ctx.platform.message(error);
}

} // namespace holvar
