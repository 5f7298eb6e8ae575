#pragma once
// The Debug Board window's source: the file read-only with line numbers in a
// margin, the line PC is on marked, and a dot beside each line that has a
// breakpoint. A click in the margin asks for a breakpoint there.

#include <QDateTime>
#include <QPlainTextEdit>
#include <QSet>

namespace holvar {

class SourceView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SourceView(QWidget *parent = nullptr);

    // Loads `path` unless it is shown already, as saved; false when it
    // cannot be read.
    bool showFile(const QString &path);
    QString file() const { return m_file; }
    // 1-based; 0: none.
    void setCurrentLine(int line);
    int currentLine() const { return m_current; }
    void setBreakpointLines(const QSet<int> &lines);
    QSet<int> breakpointLines() const { return m_breakpoints; }
    // The line the text cursor is on, 1-based.
    int cursorLine() const;
    // The text of a line of the file shown, 1-based.
    QString lineText(int line) const;

    QWidget *margin() const { return m_margin; }

signals:
    void marginClicked(int line);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class SourceMargin;
    int marginWidth() const;
    void paintMargin(QPaintEvent *event);
    int lineAtY(int y) const;
    void markCurrent();

    QWidget *m_margin = nullptr;
    QString m_file;
    QDateTime m_modified;
    int m_current = 0;
    QSet<int> m_breakpoints;
};

} // namespace holvar
