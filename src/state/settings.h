#pragma once
// The settings record: every value the program keeps between runs, as plain
// data. Read once at start-up, written once at shutdown (SettingsStore).
// Values whose window is built later (the memory grid, Options) live here
// for the whole run: those windows take them when built and keep them current.

#include <QString>
#include <array>
#include <cstdint>

namespace holvar {

// Colour codes: red + 256 * green + 65536 * blue, or one of two system colours.
constexpr uint32_t kSysWindowBackground = 0x80000005u;   // shown as palette Base
constexpr uint32_t kSysWindowText = 0x80000008u;         // shown as palette Text

// The kinds of file the file dialogs tell apart; each kind's dialog starts
// in the folder used last for that kind.
enum class FileKind { SRecords, EepromImage, TerminalText, Source, Sent };
constexpr size_t kFileKinds = 5;

// Font sizes the terminal and the memory grid may take, in points: the
// windows that show those faces fit their texts over the whole range.
constexpr double kMinFontSize = 1.0;
constexpr double kMaxFontSize = 72.0;

// Send file's pauses may last up to a minute each, in milliseconds.
constexpr int32_t kMaxSendDelay = 60000;

// Outer placement of a top-level window, in twips.
struct Placement {
    float Left = 1000;
    float Top = 1000;
    float Width = 6500;
    float Height = 6500;
    friend bool operator==(const Placement &, const Placement &) = default;
};

struct Settings {
    Placement Main;                                  // frmMain
    Placement EEP;                                   // EEPFrm
    QString PortSetting = QStringLiteral("0");       // PortIndex, 0..3
    int32_t MainBufStart = 0xE000;
    int32_t MainBufEnd = 0xFFFF;
    int16_t AutoReadMem = 0;                         // 0 off, 1 on
    int16_t AutoReadEEP = 0;
    int16_t AssembleMessage = 0;                     // a failed assembly in a message box: 0 off, 1 on
    // Program and Read Code Memory: 9600 (the standard loaders), or 31250,
    // 62500 or 125000 (the fast loader).
    int32_t TransferBaud = 9600;
    // Send file's pauses, in milliseconds: after each character, after each
    // line (for a board program slower than the line).
    int32_t SendCharDelay = 0;
    int32_t SendLineDelay = 0;
    // Build and Run: the source it assembles (the one assembled last; empty:
    // it asks), whether it clears the terminal instead of marking the run
    // there (0 mark, 1 clear), and the editor a message's row opens, with
    // {file} and {line} (empty: one from the environment, editorcommand.h).
    QString BuildRunSource;
    int16_t BuildRunClear = 0;
    QString EditorCommand;
    QString RangeStart = QStringLiteral("57344");
    QString RangeEnd = QStringLiteral("65535");
    uint32_t TermBackColor = 0x000000;
    uint32_t TermForColor = 0x00C000;
    uint32_t MemBackColor = kSysWindowBackground;
    uint32_t MemForColor = kSysWindowText;
    QString TermFontName = QStringLiteral("Courier New");
    double TermFontSize = 8.25;
    QString MemFontName = QStringLiteral("MS Sans Serif");
    double MemFontSize = 8.25;
    // Device path behind COM1..COM4 (group "Ports").
    std::array<QString, 4> Ports{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1"),
                                 QStringLiteral("/dev/ttyS2"), QStringLiteral("/dev/ttyS3")};
    // Folder used last, by FileKind (group "Folders"); empty: none yet.
    std::array<QString, kFileKinds> Folders;
    friend bool operator==(const Settings &, const Settings &) = default;
};

inline QString &folderFor(Settings &settings, FileKind kind) { return settings.Folders[size_t(kind)]; }

} // namespace holvar
