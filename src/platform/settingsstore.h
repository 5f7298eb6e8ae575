#pragma once
// The one store of the settings record: QSettings in its native format under
// organisation and application "Holvar" ($XDG_CONFIG_HOME/Holvar/Holvar.conf),
// group "Settings" plus the device paths in group "Ports" and the file
// dialogs' folders in group "Folders". Every value is
// written as plain decimal text; a value that is missing, cannot be converted
// or is out of range reads as its key's default.

#include "state/settings.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <memory>
#include <optional>

class QSettings;

namespace holvar {

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    Settings read() const;
    // withMainPlacement false (main window minimised): the four Main* keys keep
    // what the store holds. The EEP* keys are written only by writeEEPPlacement.
    void write(const Settings &settings, bool withMainPlacement);
    void writeEEPPlacement(const Placement &placement);

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_store;
};

// Decimal text as stored: no exponent, no group separators, the user's
// decimal separator; parsing accepts '.' or ',' as the separator.
QString decimalText(double value);
QString decimalText(float value);
std::optional<double> parseDecimal(const QString &text);

// A colour code as a QColor: the two system codes take the palette's Base
// and Text colours. colorCode gives the plain red + 256 g + 65536 b code.
QColor colorFromCode(uint32_t code, const QPalette &palette);
uint32_t colorCode(const QColor &color);

// A font by stored name and size; the style hint picks a look-alike when the
// family is not installed, while family() keeps reporting the stored name.
QFont fontFromSettings(const QString &family, double pointSize, QFont::StyleHint hint);

} // namespace holvar
