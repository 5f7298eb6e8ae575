#pragma once
// frmAbout: the program's title, version and logo, and a button that starts
// a system-information program. Made afresh each time: OK closes and
// discards it.

#include "state/appcontext.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

namespace holvar {

// System-information programs tried in order; the first found runs.
// Each entry is a program name (looked up in PATH) or path, then its arguments.
QList<QStringList> defaultSysInfoPrograms();

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(AppContext &ctx);

    void setSysInfoPrograms(QList<QStringList> programs) { m_sysInfo = std::move(programs); }

    void Form_Load();
    void cmdOK_Click();
    void cmdSysInfo_Click();
    void StartSysInfo();

protected:
    void done(int result) override;

private:
    AppContext &m_ctx;
    QList<QStringList> m_sysInfo = defaultSysInfoPrograms();
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_sysInfoButton = nullptr;
};

// Help > About: a new, ownerless, modeless About box.
frmAbout *showAbout(AppContext &ctx);

} // namespace holvar
