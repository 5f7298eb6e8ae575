#pragma once
// CfgFrm, "HC11 Configuration Options": four check boxes and OK/Cancel. The
// buttons only store their choice (ButtonCode, and OK the new value);
// mnuConfig_Click waits for it, hides the dialog and takes the value.

#include <QDialog>
#include <array>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;

namespace holvar {

struct AppContext;

class CfgFrm : public QDialog {
    Q_OBJECT
public:
    explicit CfgFrm(AppContext &ctx, QWidget *parent = nullptr);

    void setChecks(const std::array<bool, 4> &ticked);
    std::array<bool, 4> checks() const;
    // The CONFIG value the boxes gave when OK was pressed last.
    uint8_t value() const { return m_value; }

    void OKButton_Click();
    void CancelButton_Click();

protected:
    // The title bar's close box and Esc end up here: they count as Cancel.
    void reject() override;

private:
    AppContext &m_ctx;
    QLabel *m_label = nullptr;
    std::array<QCheckBox *, 4> m_checks{};
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    uint8_t m_value = 0;
};

// The one CfgFrm, created on first use and kept in ctx.windows.
CfgFrm &cfgFrm(AppContext &ctx);

} // namespace holvar
