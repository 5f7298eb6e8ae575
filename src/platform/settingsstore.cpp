#include "platform/settingsstore.h"

#include <QLocale>
#include <QSettings>
#include <charconv>
#include <cmath>

namespace holvar {

namespace {

const QString kOrganisation = QStringLiteral("Holvar");
const QString kApplication = QStringLiteral("Holvar");
const QString kGroup = QStringLiteral("Settings");
const QString kPortsGroup = QStringLiteral("Ports");
const QString kFoldersGroup = QStringLiteral("Folders");
// Keys of the folders group, by FileKind.
const char *const kFolderKeys[kFileKinds] = {"SRecords", "EEPROMImages", "TerminalText", "Sources",
                                             "Sent"};

constexpr double kMaxPlacement = 1.0e6;     // twips; about 17 m of screen

template <typename T>
QString fixedText(T value)
{
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, result.ptr - buf);
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

std::optional<qlonglong> parseInteger(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<qlonglong> parseInRange(const QString &text, qlonglong lo, qlonglong hi)
{
    const auto v = parseInteger(text);
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return v;
}

// The reader of one group: a missing key or a value that does not convert
// gives the default handed in.
class Reader {
public:
    explicit Reader(QSettings &store) : m_store(store) {}

    QString text(const QString &key) const
    {
        const QVariant v = m_store.value(key);
        // An unquoted "10,5" in the file comes back as a list: take it as typed.
        if (v.typeId() == QMetaType::QStringList)
            return v.toStringList().join(QLatin1Char(','));
        return v.toString();
    }

    float placement(const QString &key, float fallback, bool isSize) const
    {
        const auto v = parseDecimal(text(key));
        if (!v)
            return fallback;
        const double lo = isSize ? 1.0 : -kMaxPlacement;
        if (*v < lo || *v > kMaxPlacement)
            return fallback;
        return float(*v);
    }

    Placement placement(const QString &prefix, const Placement &fallback) const
    {
        return {placement(prefix + QLatin1String("Left"), fallback.Left, false),
                placement(prefix + QLatin1String("Top"), fallback.Top, false),
                placement(prefix + QLatin1String("Width"), fallback.Width, true),
                placement(prefix + QLatin1String("Height"), fallback.Height, true)};
    }

    // An address pair: each 0..0xFFFF or its default; a first above the last
    // gives both defaults.
    std::pair<qlonglong, qlonglong> range(const QString &first, const QString &last,
                                          qlonglong firstDefault, qlonglong lastDefault) const
    {
        const qlonglong a = parseInRange(text(first), 0, 0xFFFF).value_or(firstDefault);
        const qlonglong b = parseInRange(text(last), 0, 0xFFFF).value_or(lastDefault);
        if (a > b)
            return {firstDefault, lastDefault};
        return {a, b};
    }

    int16_t flag(const QString &key, int16_t fallback = 0) const
    {
        return int16_t(parseInRange(text(key), 0, 1).value_or(fallback));
    }

    uint32_t color(const QString &key, uint32_t fallback) const
    {
        const auto v = parseInRange(text(key), INT32_MIN, UINT32_MAX);
        if (!v)
            return fallback;
        const auto code = uint32_t(*v);   // a negative value is the signed form of a system code
        if (code <= 0xFFFFFFu || code == kSysWindowBackground || code == kSysWindowText)
            return code;
        return fallback;
    }

    QString fontName(const QString &key, const QString &fallback) const
    {
        const QString name = text(key).trimmed();
        return name.isEmpty() ? fallback : name;
    }

    double fontSize(const QString &key, double fallback) const
    {
        const auto v = parseDecimal(text(key));
        if (!v || *v < kMinFontSize || *v > kMaxFontSize)
            return fallback;
        return *v;
    }

private:
    QSettings &m_store;
};

} // namespace

QString decimalText(double value) { return fixedText(value); }
QString decimalText(float value) { return fixedText(value); }

std::optional<double> parseDecimal(const QString &input)
{
    QString text = input.trimmed();
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(point, QLatin1String("."));
    if (text.count(QLatin1Char(',')) == 1 && !text.contains(QLatin1Char('.')))
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    // Plain decimal only: sign, digits, at most one point.
    int digits = 0;
    int points = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 128)
            ++digits;
        else if (c == QLatin1Char('.'))
            ++points;
        else if (!(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return std::nullopt;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QColor colorFromCode(uint32_t code, const QPalette &palette)
{
    if (code == kSysWindowBackground)
        return palette.color(QPalette::Active, QPalette::Base);
    if (code == kSysWindowText)
        return palette.color(QPalette::Active, QPalette::Text);
    return QColor(int(code & 0xFF), int((code >> 8) & 0xFF), int((code >> 16) & 0xFF));
}

uint32_t colorCode(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return uint32_t(rgb.red()) | uint32_t(rgb.green()) << 8 | uint32_t(rgb.blue()) << 16;
}

QFont fontFromSettings(const QString &family, double pointSize, QFont::StyleHint hint)
{
    QFont font(family);
    font.setStyleHint(hint);
    font.setFixedPitch(hint == QFont::Monospace);
    font.setPointSizeF(pointSize);
    return font;
}

SettingsStore::SettingsStore()
    : m_store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          kOrganisation, kApplication))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::fileName() const { return m_store->fileName(); }

Settings SettingsStore::read() const
{
    const Settings d;
    Settings s;
    m_store->beginGroup(kGroup);
    {
        const Reader r(*m_store);
        s.Main = r.placement(QStringLiteral("Main"), d.Main);
        s.EEP = r.placement(QStringLiteral("EEP"), d.EEP);
        s.PortSetting = QString::number(
            parseInRange(r.text(QStringLiteral("PortSetting")), 0, 3).value_or(0));
        const auto buf = r.range(QStringLiteral("MainBufStart"), QStringLiteral("MainBufEnd"),
                                 d.MainBufStart, d.MainBufEnd);
        s.MainBufStart = int32_t(buf.first);
        s.MainBufEnd = int32_t(buf.second);
        s.AutoReadMem = r.flag(QStringLiteral("AutoReadMem"));
        s.AutoReadEEP = r.flag(QStringLiteral("AutoReadEEP"));
        s.AssembleMessage = r.flag(QStringLiteral("AssembleMessage"), d.AssembleMessage);
        // Only the speeds offered: anything else would be a speed no loader takes.
        const auto baud = parseInRange(r.text(QStringLiteral("TransferBaud")), 9600, 125000);
        s.TransferBaud = baud && (*baud == 9600 || *baud == 31250 || *baud == 62500 || *baud == 125000)
            ? int32_t(*baud)
            : d.TransferBaud;
        s.SendCharDelay = int32_t(parseInRange(r.text(QStringLiteral("SendCharDelay")), 0, kMaxSendDelay)
                                      .value_or(d.SendCharDelay));
        s.SendLineDelay = int32_t(parseInRange(r.text(QStringLiteral("SendLineDelay")), 0, kMaxSendDelay)
                                      .value_or(d.SendLineDelay));
        s.BuildRunSource = r.text(QStringLiteral("BuildRunSource"));
        s.BuildRunClear = r.flag(QStringLiteral("BuildRunClear"), d.BuildRunClear);
        s.EditorCommand = r.text(QStringLiteral("EditorCommand")).trimmed();
        const auto range = r.range(QStringLiteral("RangeStart"), QStringLiteral("RangeEnd"),
                                   d.RangeStart.toLongLong(), d.RangeEnd.toLongLong());
        s.RangeStart = QString::number(range.first);
        s.RangeEnd = QString::number(range.second);
        s.TermBackColor = r.color(QStringLiteral("TermBackColor"), d.TermBackColor);
        s.TermForColor = r.color(QStringLiteral("TermForColor"), d.TermForColor);
        s.MemBackColor = r.color(QStringLiteral("MemBackColor"), d.MemBackColor);
        s.MemForColor = r.color(QStringLiteral("MemForColor"), d.MemForColor);
        s.TermFontName = r.fontName(QStringLiteral("TermFontName"), d.TermFontName);
        s.TermFontSize = r.fontSize(QStringLiteral("TermFontSize"), d.TermFontSize);
        s.MemFontName = r.fontName(QStringLiteral("MemFontName"), d.MemFontName);
        s.MemFontSize = r.fontSize(QStringLiteral("MemFontSize"), d.MemFontSize);
    }
    m_store->endGroup();

    m_store->beginGroup(kPortsGroup);
    {
        const Reader r(*m_store);
        for (size_t i = 0; i < s.Ports.size(); ++i) {
            const QString path = r.text(QStringLiteral("COM%1").arg(i + 1)).trimmed();
            if (!path.isEmpty())
                s.Ports[i] = path;
        }
    }
    m_store->endGroup();

    m_store->beginGroup(kFoldersGroup);
    {
        const Reader r(*m_store);
        for (size_t i = 0; i < kFileKinds; ++i)
            s.Folders[i] = r.text(QString::fromLatin1(kFolderKeys[i])).trimmed();
    }
    m_store->endGroup();
    return s;
}

namespace {

void writePlacement(QSettings &store, const QString &prefix, const Placement &p)
{
    store.setValue(prefix + QLatin1String("Left"), decimalText(p.Left));
    store.setValue(prefix + QLatin1String("Top"), decimalText(p.Top));
    store.setValue(prefix + QLatin1String("Width"), decimalText(p.Width));
    store.setValue(prefix + QLatin1String("Height"), decimalText(p.Height));
}

QString colorText(uint32_t code)
{
    // Stored as the signed 32-bit value, so the system codes read back as such.
    return QString::number(int32_t(code));
}

} // namespace

void SettingsStore::write(const Settings &s, bool withMainPlacement)
{
    m_store->beginGroup(kGroup);
    if (withMainPlacement)
        writePlacement(*m_store, QStringLiteral("Main"), s.Main);
    m_store->setValue(QStringLiteral("PortSetting"), s.PortSetting);
    m_store->setValue(QStringLiteral("MainBufStart"), QString::number(s.MainBufStart));
    m_store->setValue(QStringLiteral("MainBufEnd"), QString::number(s.MainBufEnd));
    m_store->setValue(QStringLiteral("AutoReadMem"), QString::number(s.AutoReadMem));
    m_store->setValue(QStringLiteral("AutoReadEEP"), QString::number(s.AutoReadEEP));
    m_store->setValue(QStringLiteral("AssembleMessage"), QString::number(s.AssembleMessage));
    m_store->setValue(QStringLiteral("TransferBaud"), QString::number(s.TransferBaud));
    m_store->setValue(QStringLiteral("SendCharDelay"), QString::number(s.SendCharDelay));
    m_store->setValue(QStringLiteral("SendLineDelay"), QString::number(s.SendLineDelay));
    m_store->setValue(QStringLiteral("BuildRunSource"), s.BuildRunSource);
    m_store->setValue(QStringLiteral("BuildRunClear"), QString::number(s.BuildRunClear));
    m_store->setValue(QStringLiteral("EditorCommand"), s.EditorCommand);
    m_store->setValue(QStringLiteral("RangeStart"), s.RangeStart);
    m_store->setValue(QStringLiteral("RangeEnd"), s.RangeEnd);
    m_store->setValue(QStringLiteral("TermBackColor"), colorText(s.TermBackColor));
    m_store->setValue(QStringLiteral("TermForColor"), colorText(s.TermForColor));
    m_store->setValue(QStringLiteral("MemBackColor"), colorText(s.MemBackColor));
    m_store->setValue(QStringLiteral("MemForColor"), colorText(s.MemForColor));
    m_store->setValue(QStringLiteral("TermFontName"), s.TermFontName);
    m_store->setValue(QStringLiteral("TermFontSize"), decimalText(s.TermFontSize));
    m_store->setValue(QStringLiteral("MemFontName"), s.MemFontName);
    m_store->setValue(QStringLiteral("MemFontSize"), decimalText(s.MemFontSize));
    m_store->endGroup();

    m_store->beginGroup(kPortsGroup);
    for (size_t i = 0; i < s.Ports.size(); ++i)
        m_store->setValue(QStringLiteral("COM%1").arg(i + 1), s.Ports[i]);
    m_store->endGroup();

    m_store->beginGroup(kFoldersGroup);
    for (size_t i = 0; i < kFileKinds; ++i) {
        if (!s.Folders[i].isEmpty())
            m_store->setValue(QString::fromLatin1(kFolderKeys[i]), s.Folders[i]);
    }
    m_store->endGroup();
    m_store->sync();
}

void SettingsStore::writeEEPPlacement(const Placement &placement)
{
    m_store->beginGroup(kGroup);
    writePlacement(*m_store, QStringLiteral("EEP"), placement);
    m_store->endGroup();
    m_store->sync();
}

} // namespace holvar
