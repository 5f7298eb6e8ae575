/*
 * Builds the debugger window and keeps its views in step with one DebugSession. Control runs one
 * way: buttons, keys and clicks call the session, and its `changed` signal brings redraw(), which
 * reads the session's state afresh and updates the views. Since redraw() can come often, the table
 * and listing steps compare first and write only what differs. Memory is shown through models on
 * the session, which is asked to watch one range at a time, that of the memory tab on show. The
 * widgets must all exist before the signals are connected and the first redraw() runs.
 */
#include "debug/frmdebug.h"

#include "debug/debugview.h"
#include "debug/memorymodel.h"
#include "debug/sourceview.h"
#include "platform/platform.h"
#include "serial/boardcontrol.h"
#include "state/appcontext.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace holvar {

namespace {

// `name` becomes the action's object name, and followState() finds the action by it. A name
// changed here must change there and in kWhileHalted too.
struct ActionEntry {
    const char *name;
    const char *caption;
    const char *shortcut;
    void (frmDebug::*handler)();
};

// The keys of the common IDEs: inside this window F5 continues; the main
// window's F5 stays Build and Run.
const ActionEntry kActions[] = {
    {"actContinue", "&Continue", "F5", &frmDebug::actContinue_Click},
    {"actHalt", "&Halt", "Ctrl+Pause", &frmDebug::actHalt_Click},
    {"actStep", "&Step", "F11", &frmDebug::actStep_Click},
    {"actStepOver", "Step &Over", "F10", &frmDebug::actStepOver_Click},
    {"actRunToCursor", "Run to C&ursor", "Ctrl+F10", &frmDebug::actRunToCursor_Click},
    {"actBreakpoint", "&Breakpoint", "F9", &frmDebug::actBreakpoint_Click},
};
// Enabled while halted; actHalt while running, actBreakpoint while attached.
const char *const kWhileHalted[] = {"actContinue", "actStep", "actStepOver", "actRunToCursor"};

// The order is shared with registerValues() and with kDigits in showRegisters(); the three are
// matched by index alone.
const char *const kRegisterNames[] = {"A", "B", "D", "X", "Y", "SP", "PC", "CCR"};
// The range `memView` shows from `memAddress`.
constexpr int kMemViewLength = 256;

// DisasmColumns is the number of columns. The header labels in buildViews() and the texts in
// fillListing() follow this order.
enum DisasmColumn { Mark, Address, Bytes, Instruction, Source, DisasmColumns };

const QColor kChanged(255, 210, 160);
const QColor kPcRow(255, 240, 140);

QList<quint32> registerValues(const CpuRegisters &r)
{
    // D is A and B side by side: A 12 and B 34 give 1234.
    return {r.a, r.b, quint32(r.a << 8 | r.b), r.x, r.y, r.sp, r.pc, r.ccr};
}

// Leaving out the editable flag makes the cell read-only. The item belongs to the caller until a
// table takes it with setItem().
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Only what differs is set: every change lays the table out again.
void setCell(QTableWidget *table, int row, int column, const QString &text, bool changed)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = cell(text);
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
    // An empty brush is what a cell starts with, so a value that no longer counts as changed loses
    // its colour.
    const QBrush background = changed ? QBrush(kChanged) : QBrush();
    if (item->background() != background)
        item->setBackground(background);
}

// With both scroll bars off, cells beyond the widget's edge could not be reached, so fitTable()
// has to follow once the labels are set.
QTableWidget *compactTable(QWidget *parent, const QString &name, int rows, int columns)
{
    auto *t = new QTableWidget(rows, columns, parent);
    t->setObjectName(name);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Sized once for four hex digits: sizing to the contents would lay the
    // table out again at every value the running board shows.
    const QFontMetrics m(t->font());
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setDefaultSectionSize(m.horizontalAdvance(QStringLiteral("FFFF")) + 12);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(m.height() + 4);
    return t;
}

// Once its headers are labelled: just big enough for its cells.
void fitTable(QTableWidget *t)
{
    // The frame is drawn on both sides, hence twice its width.
    const int frame = 2 * t->frameWidth();
    t->setFixedSize(t->verticalHeader()->sizeHint().width() + t->horizontalHeader()->length() + frame,
                    t->horizontalHeader()->sizeHint().height() + t->verticalHeader()->length() + frame);
}

} // namespace

// The order matters: connectHandlers() uses the widgets buildViews() makes, and redraw() reaches
// the actions by name and writes to the views.
frmDebug::frmDebug(AppContext &ctx, QWidget *parent) : QMainWindow(parent, Qt::Window), m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(QStringLiteral("Debug Board"));
    buildActions();
    buildViews();
    connectHandlers();
    resize(1200, 760);
    redraw();
}

// The views go before QObject's own teardown: focus moving off them then
// must not reach this window any more.
frmDebug::~frmDebug() { disconnect(qApp, nullptr, this, nullptr); }

void frmDebug::buildActions()
{
    auto *bar = addToolBar(QStringLiteral("Debug"));
    bar->setObjectName(QStringLiteral("tbDebug"));
    bar->setMovable(false);
    for (const ActionEntry &e : kActions) {
        auto *a = new QAction(QString::fromLatin1(e.caption), this);
        a->setObjectName(QString::fromLatin1(e.name));
        a->setShortcut(QKeySequence(QString::fromLatin1(e.shortcut)));
        // The caption without its mnemonic mark, then the key: "Run to C&ursor" gives "Run to
        // Cursor (Ctrl+F10)".
        a->setToolTip(a->text().remove(QLatin1Char('&')) + QStringLiteral(" (") + QString::fromLatin1(e.shortcut)
                      + QLatin1Char(')'));
        connect(a, &QAction::triggered, this, e.handler);
        bar->addAction(a);
    }
    bar->addSeparator();
    m_bpAddress = new QLineEdit(bar);
    m_bpAddress->setObjectName(QStringLiteral("bpAddress"));
    m_bpAddress->setPlaceholderText(QStringLiteral("$8000"));
    // Room for a $ and four hex digits, the longest form parseAddress() takes.
    m_bpAddress->setMaxLength(5);
    m_bpAddress->setFixedWidth(m_bpAddress->fontMetrics().horizontalAdvance(QStringLiteral("$FFFF")) + 16);
    bar->addWidget(new QLabel(QStringLiteral(" Break at "), bar));
    bar->addWidget(m_bpAddress);
    auto *breakAt = new QPushButton(QStringLiteral("Set/Clear"), bar);
    breakAt->setObjectName(QStringLiteral("cmdBreakAt"));
    bar->addWidget(breakAt);
    connect(breakAt, &QPushButton::clicked, this, &frmDebug::cmdBreakAt_Click);
    connect(m_bpAddress, &QLineEdit::returnPressed, this, &frmDebug::cmdBreakAt_Click);
}

void frmDebug::buildViews()
{
    auto *left = new QWidget(this);
    auto *column = new QVBoxLayout(left);
    m_regView = compactTable(left, QStringLiteral("regView"), std::size(kRegisterNames), 1);
    m_regView->setHorizontalHeaderLabels({QStringLiteral("Value")});
    QStringList names;
    for (const char *n : kRegisterNames)
        names << QString::fromLatin1(n);
    m_regView->setVerticalHeaderLabels(names);
    m_ccrView = compactTable(left, QStringLiteral("ccrView"), 1, std::size(kCcrNames));
    QStringList bits;
    for (const char *n : kCcrNames)
        bits << QString::fromLatin1(n);
    m_ccrView->setHorizontalHeaderLabels(bits);
    m_ccrView->setVerticalHeaderLabels({QStringLiteral("CCR")});
    // Only now, as the size hints of the headers depend on the labels set above.
    fitTable(m_regView);
    fitTable(m_ccrView);
    m_branchView = new QLabel(left);
    m_branchView->setObjectName(QStringLiteral("branchView"));
    column->addWidget(m_regView);
    column->addWidget(m_ccrView);
    column->addWidget(m_branchView);
    // The stretch of 1 gives the memory tabs all the spare height; the tables above them have a
    // fixed size.
    column->addWidget(buildMemoryViews(), 1);

    m_disasmView = new QTableWidget(0, DisasmColumns, this);
    m_disasmView->setObjectName(QStringLiteral("disasmView"));
    m_disasmView->setHorizontalHeaderLabels({QString(), QStringLiteral("Address"), QStringLiteral("Bytes"),
                                             QStringLiteral("Instruction"), QStringLiteral("Source")});
    m_disasmView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_disasmView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_disasmView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_disasmView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_disasmView->verticalHeader()->hide();
    m_disasmView->setWordWrap(false);
    m_disasmView->verticalHeader()->setDefaultSectionSize(m_disasmView->fontMetrics().height() + 4);
    m_disasmView->horizontalHeader()->setStretchLastSection(true);
    m_sourceView = new SourceView(this);
    m_sourceView->setObjectName(QStringLiteral("sourceView"));

    auto *right = new QSplitter(Qt::Vertical, this);
    right->addWidget(m_disasmView);
    right->addWidget(m_sourceView);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    // Extra width goes to the listing and source side when the window grows.
    split->setStretchFactor(1, 1);
    split->setSizes({580, 620});   // a RAM row whole beside the listing
    setCentralWidget(split);

    m_debugStatus = new QLabel(this);
    m_debugStatus->setObjectName(QStringLiteral("debugStatus"));
    // A permanent widget is not covered by the temporary texts of showMessage(), so the state
    // stays readable beside them.
    statusBar()->addPermanentWidget(m_debugStatus, 1);
}

// Each model has its data in place before hexView() gets it, because the columns are measured
// there once.
QWidget *frmDebug::buildMemoryViews()
{
    m_memoryTabs = new QTabWidget(this);
    m_memoryTabs->setObjectName(QStringLiteral("memoryTabs"));
    m_ramModel = new HexDumpModel(m_session, this);
    // A first size only; attachTo() sets the real one when the board names its chip.
    m_ramModel->setRange(0, kDefaultRamSize);
    m_ramView = hexView(QStringLiteral("ramView"), m_ramModel);
    m_memoryTabs->addTab(m_ramView, QStringLiteral("RAM"));

    m_regBlockModel = new RegisterBlockModel(m_session, kRegisterBase, this);
    m_regBlockView = hexView(QStringLiteral("regBlockView"), m_regBlockModel);
    m_regBlockView->verticalHeader()->hide();
    m_memoryTabs->addTab(m_regBlockView, QStringLiteral("Registers %1").arg(hexText(kRegisterBase, 4)));

    // This tab's widget is the page, not m_memView. showMemory() and watchShownMemory() therefore
    // test for the other two views and take whatever is left as this one; a fourth tab would need
    // a test of its own there.
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    m_memAddress = new QLineEdit(QStringLiteral("8000"), page);
    m_memAddress->setObjectName(QStringLiteral("memAddress"));
    m_memAddress->setMaxLength(5);
    row->addWidget(new QLabel(QStringLiteral("From"), page));
    row->addWidget(m_memAddress);
    row->addStretch();
    m_memModel = new HexDumpModel(m_session, this);
    // Must agree with the address the field above starts with.
    m_memModel->setRange(0x8000, kMemViewLength);
    m_memView = hexView(QStringLiteral("memView"), m_memModel);
    layout->addLayout(row);
    layout->addWidget(m_memView);
    m_memoryTabs->addTab(page, QStringLiteral("Memory"));
    return m_memoryTabs;
}

// The view does not take ownership of the model, so the caller gives the model a parent.
QTableView *frmDebug::hexView(const QString &name, QAbstractItemModel *model)
{
    auto *view = new QTableView(this);
    view->setObjectName(name);
    view->setModel(model);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sized once: a header that sizes to its contents measures every cell
    // at every update.
    view->resizeColumnsToContents();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

// Runs after the views are built. QTabWidget emits currentChanged when its first tab is added, and
// connecting this late keeps that from starting a watch in a half-built window; attachTo() sets
// the first one.
void frmDebug::connectHandlers()
{
    connect(&m_session, &DebugSession::changed, this, &frmDebug::redraw);
    connect(&m_session, &DebugSession::failed, this, &frmDebug::onFailed);
    connect(m_sourceView, &SourceView::marginClicked, this, &frmDebug::toggleAtSourceLine);
    // A double click in any column toggles the row's breakpoint, so the column is ignored.
    connect(m_disasmView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { toggleAtRow(row); });
    connect(m_memoryTabs, &QTabWidget::currentChanged, this, &frmDebug::watchShownMemory);
    connect(m_memAddress, &QLineEdit::editingFinished, this, &frmDebug::showMemAddress);
    // Focus going anywhere else, such as to a toolbar button or an address field, leaves the flag
    // alone. So after a click on a listing row, the Breakpoint button still acts on that row.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now == m_disasmView || now == m_sourceView)
            m_disasmHadFocus = now == m_disasmView;
    });
}

void frmDebug::attachTo(const QString &controlPath)
{
    // The program on the board is taken for the one built last: its line
    // table lies beside its source.
    const QString source = m_ctx.settings.BuildRunSource;
    if (!source.isEmpty()) {
        const QFileInfo info(source);
        // Only the last suffix is replaced: "prog.v2.asm" leads to "prog.v2.lines" in the same
        // directory.
        const QString lines = info.dir().filePath(info.completeBaseName() + QStringLiteral(".lines"));
        if (auto map = LineMap::read(lines))
            m_session.setLineMap(*map);
    }
    // The chip's RAM, from what the board says it is.
    BoardControl board(controlPath);
    // The question has a deadline of 2000 ms. No answer becomes an empty text, which
    // ramSizeFromStatus() turns into the default size.
    const int ram = ramSizeFromStatus(board.ask(QStringLiteral("status"), QDeadlineTimer(2000)).value_or(QString()));
    // Has to come before watchShownMemory(), which hands the session the model's start and length
    // as they are at that moment.
    if (ram != m_ramModel->length())
        m_ramModel->setRange(0, ram);
    m_session.attach(controlPath);
    watchShownMemory();
    redraw();
}

void frmDebug::closeEvent(QCloseEvent *event)
{
    m_session.detach();
    QMainWindow::closeEvent(event);
}

void frmDebug::redraw()
{
    const DebugSession::State state = m_session.state();
    const CpuRegisters &r = m_session.registers();
    // The source line is looked up only while halted, the one state in which the status text uses
    // it.
    const std::optional<SourceLine> line = m_session.halted() ? m_session.lineMap().lineAt(r.pc) : std::nullopt;
    m_debugStatus->setText(debugStatusText(state, m_session.lastStop(), r.pc, line));
    followState();
    showRegisters();
    showListing();
    showMemory();
}

// While a board command talks to the board (a loader runs there), the board
// must run: no halt, no step.
void frmDebug::followState()
{
    // The busy count is not the session's, and no signal connected here reports it. Whoever
    // changes it has to call followState() for the buttons to follow.
    const bool free = m_ctx.busy.working == 0;
    const bool halted = m_session.halted();
    const DebugSession::State state = m_session.state();
    // The result of findChild() is used unchecked, so each name must be one that buildActions()
    // gave an action.
    for (const char *name : kWhileHalted)
        findChild<QAction *>(QString::fromLatin1(name))->setEnabled(halted && free);
    findChild<QAction *>(QStringLiteral("actHalt"))->setEnabled(state == DebugSession::State::Running && free);
    // Neither Detached nor Attaching counts. Breakpoints need no halt and do not depend on the
    // busy count, unlike the run controls.
    const bool attached = halted || state == DebugSession::State::Running;
    findChild<QAction *>(QStringLiteral("actBreakpoint"))->setEnabled(attached);
    findChild<QPushButton *>(QStringLiteral("cmdBreakAt"))->setEnabled(attached);
}

void frmDebug::showRegisters()
{
    // Both lists have the same order and length, so an index means the same register in each. D is
    // derived, so a change of A from 12 to 13 colours A and D alike.
    const QList<quint32> now = registerValues(m_session.registers());
    const QList<quint32> before = registerValues(m_session.previousRegisters());
    // Digits for each register in kRegisterNames order: two for A, B and CCR, four for the 16-bit
    // ones.
    static const int kDigits[] = {2, 2, 4, 4, 4, 4, 4, 2};
    for (int i = 0; i < now.size(); ++i)
        setCell(m_regView, i, 0, hexText(now[i], kDigits[i]), now[i] != before[i]);
    const QList<bool> bits = ccrBits(m_session.registers().ccr);
    const QList<bool> bitsBefore = ccrBits(m_session.previousRegisters().ccr);
    for (int i = 0; i < bits.size(); ++i)
        setCell(m_ccrView, 0, i, bits[i] ? QStringLiteral("1") : QStringLiteral("0"), bits[i] != bitsBefore[i]);
    const BytePeek peek = [this](quint16 a) { return m_session.byteAt(a); };
    // Empty while running, and also when the instruction at PC is no conditional branch or has
    // unread bytes.
    m_branchView->setText(m_session.halted() ? branchText(peek, m_session.registers()) : QString());
}

// The listing and the source follow stops, breakpoints and new code; while
// the board runs they stay as at the last stop.
void frmDebug::showListing()
{
    const bool halted = m_session.halted();
    const quint16 pc = m_session.registers().pc;
    // The key gathers what the listing and the source depend on: halted or not, PC, breakpoints,
    // the map's files and the bytes around PC. An equal key means there is nothing to draw. It
    // holds at least the halted byte, so it differs from the empty m_listingKey at the first call.
    QByteArray key;
    key.append(char(halted));
    if (halted)
        key.append(char(pc >> 8)).append(char(pc));
    for (quint16 b : m_session.breakpoints())
        key.append(char(b >> 8)).append(char(b));
    const QString files = m_session.lineMap().files().join(QLatin1Char('\n'));
    key.append(files.toUtf8());
    if (halted) {
        // 128 bytes, from 32 before PC to 95 after it. The 32 matches how far back
        // disassemblyRows() looks by default, and the cast lets addresses wrap at either end of
        // memory.
        for (int i = -32; i < 96; ++i) {
            const auto b = m_session.byteAt(quint16(pc + i));
            // Two key bytes for each address, the value and whether it is known. Without the
            // second, an unread byte later read as 00 would leave the key unchanged and the
            // listing stale.
            key.append(b ? char(*b) : '\0').append(char(b.has_value()));
        }
    }
    if (key == m_listingKey)
        return;
    m_listingKey = key;
    // While running the rows are kept, as PC is then no place to decode from. A halt rebuilds them
    // only if they no longer serve.
    if (halted && !listingHolds(pc, files)) {
        m_rows = disassemblyRows([this](quint16 a) { return m_session.byteAt(a); }, m_session.lineMap(), pc);
        m_rowsFiles = files;
        fillListing();
    }
    // No value while running, which takes the PC mark and its colour off the rows that stay.
    markListing(halted ? std::optional<quint16>(pc) : std::nullopt);
    showSource();
}

// A step that stays inside the listing keeps it: only the marks move.
bool frmDebug::listingHolds(quint16 pc, const QString &files) const
{
    // Other files mean that the rows' source column may be out of date.
    if (files != m_rowsFiles)
        return false;
    const auto at = std::find_if(m_rows.begin(), m_rows.end(), [pc](const DisasmRow &r) { return r.address == pc; });
    // PC's own row counts among the 8. In a listing of 40 rows, PC at index 32 still holds, while
    // index 33 leaves 7 and brings a new listing with more code after PC.
    if (at == m_rows.end() || m_rows.end() - at < 8)
        return false;
    for (const DisasmRow &row : m_rows) {
        // Compares what was decoded with what the session holds now, so code that was changed or
        // loaded anew is decoded again. A byte no longer known has no value and so counts as
        // different. The cast to quint8 is needed because char may be signed.
        for (int k = 0; k < row.bytes.size(); ++k)
            if (m_session.byteAt(quint16(row.address + k)) != std::optional<quint8>(quint8(row.bytes[k])))
                return false;
    }
    return true;
}

void frmDebug::fillListing()
{
    m_sourceTexts.clear();   // a rebuild may come with an edited source
    m_disasmView->setRowCount(int(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        const DisasmRow &row = m_rows[i];
        QString bytes;
        for (char b : row.bytes)
            bytes += hexText(quint8(b), 2) + QLatin1Char(' ');
        // The source text is put in last, so that a "%1" within it is not taken for a place to
        // fill. simplified() turns tabs and runs of blanks into single spaces.
        const QString source = row.source ? QStringLiteral("%1:%2  %3")
                                                .arg(QFileInfo(row.source->file).fileName())
                                                .arg(row.source->line)
                                                .arg(sourceLineText(*row.source).simplified())
                                          : QString();
        // One text for each DisasmColumn, in that order. The mark starts empty, as markListing()
        // sets it; the bytes lose their trailing blank, so 86 and 61 read "86 61".
        const QString texts[] = {QString(), hexText(row.address, 4), bytes.trimmed(), row.text, source};
        for (int c = 0; c < DisasmColumns; ++c) {
            QTableWidgetItem *item = cell(texts[c]);
            // cursorAddress() and toggleAtRow() read the address back from here rather than parse
            // the cell's text.
            item->setData(Qt::UserRole, row.address);
            if (c == Mark)
                item->setForeground(QColor(200, 30, 30));
            // The table takes ownership and deletes the item that was there before.
            m_disasmView->setItem(i, c, item);
        }
    }
    m_disasmView->resizeColumnsToContents();
}

// The PC row (none while running) and the breakpoint rows.
void frmDebug::markListing(std::optional<quint16> pc)
{
    const QList<quint16> breakpoints = m_session.breakpoints();
    // Table rows and m_rows share their index; fillListing() sets both to the same length.
    for (int i = 0; i < m_disasmView->rowCount(); ++i) {
        const quint16 address = m_rows[i].address;
        // An address never equals an empty optional, so no row matches while the board runs.
        const bool atPc = address == pc;
        // A breakpoint at PC shows both signs, the dot first.
        const QString mark = QString(breakpoints.contains(address) ? QStringLiteral("\u25CF") : QString())
                             + (atPc ? QStringLiteral("\u25B6") : QString());
        QTableWidgetItem *markItem = m_disasmView->item(i, Mark);
        if (markItem->text() != mark)
            markItem->setText(mark);
        const QBrush background = atPc ? QBrush(kPcRow) : QBrush();
        // The whole row is coloured, and a row PC has left goes back to the empty brush.
        for (int c = 0; c < DisasmColumns; ++c)
            if (m_disasmView->item(i, c)->background() != background)
                m_disasmView->item(i, c)->setBackground(background);
        if (atPc)
            m_disasmView->scrollToItem(markItem);
    }
}

void frmDebug::showSource()
{
    const LineMap &map = m_session.lineMap();
    const std::optional<SourceLine> at =
        m_session.halted() ? map.lineAt(m_session.registers().pc) : std::nullopt;
    // PC's file comes first, then the one already on show, then the map's first. So the source
    // does not vanish while the board runs, and there is one to set breakpoints in before the
    // first halt.
    QString file = at ? at->file : m_sourceView->file();
    if (file.isEmpty() && !map.files().isEmpty())
        file = map.files().first();
    if (file.isEmpty() || !m_sourceView->showFile(file))
        return;
    // A set, since several addresses can belong to one line. Breakpoints without a line, or in
    // another file, get no dot here but still show in the listing if their row is there.
    QSet<int> lines;
    for (quint16 b : m_session.breakpoints())
        if (const auto l = map.lineAt(b); l && l->file == file)
            lines.insert(l->line);
    m_sourceView->setBreakpointLines(lines);
    // 0 stands for no current line, as source lines count from 1.
    const int current = at && at->file == file ? at->line : 0;
    // A real line is set at every draw, even an unchanged one; 0 is set only to clear a line that
    // was there.
    if (current != m_sourceView->currentLine() || current > 0)
        m_sourceView->setCurrentLine(current);
}

// Only the memory view on show is redrawn, and only its visible cells.
void frmDebug::showMemory()
{
    if (!isVisible())
        return;
    QWidget *shown = m_memoryTabs->currentWidget();
    if (shown == m_ramView)
        m_ramModel->refresh();
    else if (shown == m_regBlockView)
        m_regBlockModel->refresh();
    else
        m_memModel->refresh();
}

// The session reads only the range of the view on show.
void frmDebug::watchShownMemory()
{
    // The old range is given up first, so that tab changes do not pile up watches. -1 means none
    // was asked for yet.
    if (m_watch >= 0)
        m_session.unwatch(m_watch);
    QWidget *shown = m_memoryTabs->currentWidget();
    // The session gets plain numbers, not the model. Any later setRange() on the model shown must
    // be followed by another call here, as showMemAddress() and attachTo() do.
    if (shown == m_ramView)
        m_watch = m_session.watch(m_ramModel->start(), m_ramModel->length());
    else if (shown == m_regBlockView)
        m_watch = m_session.watch(kRegisterBase, kRegisterBlockSize);
    else
        m_watch = m_session.watch(m_memModel->start(), m_memModel->length());
    showMemory();
}

void frmDebug::showMemAddress()
{
    const auto address = parseAddress(m_memAddress->text());
    // Text that is no address is replaced by the start still on show.
    if (!address) {
        m_memAddress->setText(hexText(m_memModel->start(), 4));
        return;
    }
    // Near the top of memory the view gets shorter instead of wrapping: from FFC0 there are 64
    // bytes left.
    const int length = std::min(kMemViewLength, 0x10000 - *address);
    // editingFinished also comes when the field merely loses the focus, so an unchanged range must
    // not start a new watch.
    if (*address == m_memModel->start() && length == m_memModel->length())
        return;
    m_memModel->setRange(*address, length);
    watchShownMemory();
}

void frmDebug::onFailed(const QString &message)
{
    // Stands until the next redraw() writes the state over it. It is set before the early return,
    // so it is there even when no dialog follows.
    m_debugStatus->setText(message);
    if (m_ctx.shuttingDown)
        return;
    // Named so that it lives until the message call below has returned; an unnamed temporary would
    // be gone before it.
    const DialogsOver over(m_ctx.platform, this);
    m_ctx.platform.message(message, MsgIcon::Exclamation);
}

// Each file is read once and then kept until fillListing() clears the cache. A file that cannot be
// read is kept as an empty list, so it is not tried again for every row.
QString frmDebug::sourceLineText(const SourceLine &line)
{
    auto it = m_sourceTexts.find(line.file);
    if (it == m_sourceTexts.end()) {
        it = m_sourceTexts.insert(line.file, readSourceLines(line.file).value_or(QStringList()));
    }
    return it->value(line.line - 1);
}

std::optional<quint16> frmDebug::cursorAddress() const
{
    if (m_disasmHadFocus) {
        const int row = m_disasmView->currentRow();
        // currentRow() is -1 when no row is current.
        if (row < 0)
            return std::nullopt;
        return quint16(m_disasmView->item(row, Address)->data(Qt::UserRole).toUInt());
    }
    if (m_sourceView->file().isEmpty())
        return std::nullopt;
    // The answer is passed on as it is, so the caller must expect to get no address.
    return m_session.lineMap().addressOf({m_sourceView->file(), m_sourceView->cursorLine()});
}

void frmDebug::toggleAtSourceLine(int line)
{
    if (m_sourceView->file().isEmpty())
        return;
    // The dots on show decide: a line without one gets a breakpoint, a line with one loses it.
    const bool on = !m_sourceView->breakpointLines().contains(line);
    if (!m_session.setBreakpointAt({m_sourceView->file(), line}, on))
        statusBar()->showMessage(QStringLiteral("Line %1 made no code: no breakpoint there.").arg(line), 5000);
}

void frmDebug::toggleAtRow(int row)
{
    // actBreakpoint_Click() passes currentRow() unchecked, which may be -1.
    if (row < 0 || row >= m_disasmView->rowCount())
        return;
    const auto address = quint16(m_disasmView->item(row, Address)->data(Qt::UserRole).toUInt());
    m_session.setBreakpoint(address, !m_session.breakpoints().contains(address));
}

// The run controls touch no view: what they bring about arrives through the session's `changed`
// signal.
void frmDebug::actContinue_Click() { m_session.resume(); }
void frmDebug::actHalt_Click() { m_session.halt(); }
void frmDebug::actStep_Click() { m_session.step(); }
void frmDebug::actStepOver_Click() { m_session.stepOver(); }

void frmDebug::actRunToCursor_Click()
{
    // Does nothing when the cursor is on no row or on a line without an address.
    if (const auto address = cursorAddress())
        m_session.runTo(*address);
}

void frmDebug::actBreakpoint_Click()
{
    // The same rule as in cursorAddress(), but the source side goes by line, so that a line
    // without code gets its message.
    if (m_disasmHadFocus)
        toggleAtRow(m_disasmView->currentRow());
    else
        toggleAtSourceLine(m_sourceView->cursorLine());
}

void frmDebug::cmdBreakAt_Click()
{
    const auto address = parseAddress(m_bpAddress->text());
    if (!address) {
        statusBar()->showMessage(QStringLiteral("A breakpoint's address is 1 to 4 hex digits, as $8029."), 5000);
        return;
    }
    // Takes any 16-bit address, even one outside the listing and the line map, and clears the
    // breakpoint if it is set already. "$80" means 0080.
    m_session.setBreakpoint(*address, !m_session.breakpoints().contains(*address));
}

} // namespace holvar
