#pragma once
// frmDebug: the Debug Board window. A debugger on the virtual board: the
// CPU's registers, the disassembly and the source around PC, memory views,
// breakpoints and run control with the keys of the common IDEs. It talks
// to the board's debug port only, never to the serial line, so the
// terminal stays live while the program runs and while it is halted.
// Closing the window detaches; the board runs on without breakpoints.

#include "debug/debugsession.h"
#include "debug/debugview.h"

#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <optional>

class QAbstractItemModel;
class QAction;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace holvar {

struct AppContext;
class HexDumpModel;
class RegisterBlockModel;
class SourceView;

class frmDebug : public QMainWindow {
    Q_OBJECT
public:
    explicit frmDebug(AppContext &ctx, QWidget *parent = nullptr);
    ~frmDebug() override;

    DebugSession &session() { return m_session; }
    // Attaches to the board behind its control channel, with the line map
    // of the source built last where it has one (NAME.lines beside it).
    void attachTo(const QString &controlPath);

    // The run controls as the session's state and the board commands allow.
    void followState();

    void actContinue_Click();
    void actHalt_Click();
    void actStep_Click();
    void actStepOver_Click();
    void actRunToCursor_Click();
    void actBreakpoint_Click();
    void cmdBreakAt_Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildActions();
    void buildViews();
    void connectHandlers();
    QWidget *buildMemoryViews();
    QTableView *hexView(const QString &name, QAbstractItemModel *model);

    // Everything the session has moved on, drawn once.
    void redraw();
    void showRegisters();
    void showListing();
    bool listingHolds(quint16 pc, const QString &files) const;
    void fillListing();
    void markListing(std::optional<quint16> pc);
    void showSource();
    void showMemory();
    void watchShownMemory();
    void showMemAddress();
    void onFailed(const QString &message);

    // Where F9 and Run to Cursor act: the source's cursor line or the
    // disassembly's selected row, whichever had the focus last.
    std::optional<quint16> cursorAddress() const;
    void toggleAtSourceLine(int line);
    void toggleAtRow(int row);
    QString sourceLineText(const SourceLine &line);

    AppContext &m_ctx;
    DebugSession m_session;
    QTableWidget *m_regView = nullptr;
    QTableWidget *m_ccrView = nullptr;
    QLabel *m_branchView = nullptr;
    QTableWidget *m_disasmView = nullptr;
    SourceView *m_sourceView = nullptr;
    QTabWidget *m_memoryTabs = nullptr;
    QTableView *m_ramView = nullptr;
    QTableView *m_regBlockView = nullptr;
    QTableView *m_memView = nullptr;
    QLineEdit *m_memAddress = nullptr;
    QLineEdit *m_bpAddress = nullptr;
    QLabel *m_debugStatus = nullptr;
    HexDumpModel *m_ramModel = nullptr;
    RegisterBlockModel *m_regBlockModel = nullptr;
    HexDumpModel *m_memModel = nullptr;
    int m_watch = -1;           // the shown memory view's range
    bool m_disasmHadFocus = false;
    QByteArray m_listingKey;    // what the listing and the source were drawn from
    QList<DisasmRow> m_rows;    // the listing's rows
    QString m_rowsFiles;        // the line map's files when they were made
    QHash<QString, QStringList> m_sourceTexts;
};

} // namespace holvar
