/*
 * Turns the arguments of holvar-cli into options, a command and its operands, or into one error
 * message, and supplies the usage texts. Two constant tables drive the parsing: one maps typed
 * words to commands with their operand counts, the other maps switches to the flags they set. A
 * first pass sets options and gathers the remaining words; the words are then matched to a
 * command, and the checks that tie options to commands come last, because an option may stand
 * before or after its command. Parsing stops at the first error found.
 */
#include "cli/commandline.h"

#include "board/fastline.h"

namespace holvar::cli {

namespace {

// One row of the command table. An operand count is accepted from operands minus optionalOperands
// up to operands: config with 1 and 1 takes none or one, read with 3 and 0 takes exactly three.
struct CommandForm {
    // A command of two words has one space between them, because findForm splits here to compare
    // argument by argument. The same text names the command in error messages.
    const char *words;      // as typed
    Command command;
    int operands;           // how many follow the words
    int optionalOperands;   // of which may be left out
};

// No row's words begin another row's words, so the order of the rows does not affect which one
// matches. A new row that broke this would have to put the longer form first, since findForm takes
// the first match.
const CommandForm kCommands[] = {
    {"program", Command::Program, 1, 0},
    {"read", Command::Read, 3, 0},
    {"verify", Command::Verify, 1, 0},
    {"config", Command::Config, 1, 1},
    {"eeprom read", Command::EepromRead, 1, 0},
    {"eeprom write", Command::EepromWrite, 1, 0},
    {"eeprom erase", Command::EepromErase, 0, 0},
    {"term", Command::Term, 0, 0},
    {"run", Command::Run, 1, 0},
};

// Options that only switch something on.
struct Switch {
    const char *name;
    char letter;            // 0: none
    // A pointer to a member of Options, so one loop can set whichever flag the row names; a new
    // switch needs a row and a bool, not another branch in the parser.
    bool Options::*flag;
};

// Options that take a value are not listed here: parseCommandLine handles each of them before it
// looks in this table.
const Switch kSwitches[] = {
    {"--yes", 'y', &Options::yes},
    {"--quiet", 'q', &Options::quiet},
    {"--verbose", 'v', &Options::verbose},
    {"--help", 'h', &Options::help},
    {"--version", 0, &Options::version},
    {"--fill", 0, &Options::fill},
    {"--ignore-checksums", 0, &Options::ignoreChecksums},
    {"--force", 0, &Options::force},
    {"--verify", 0, &Options::verify},
};

// The caller supplies the test, so the same search serves long names and single letters. The
// result points into the constant table and is null when no row matches.
template <typename Match>
const Switch *findSwitch(Match match)
{
    for (const Switch &s : kSwitches)
        if (match(s))
            return &s;
    return nullptr;
}

// Matches the leading words only; what follows them is left for the operands. used receives the
// number of words the command took, 2 for "eeprom read", and stays untouched when the result is
// null.
const CommandForm *findForm(const QStringList &words, qsizetype &used)
{
    for (const CommandForm &form : kCommands) {
        const QStringList formWords = QString::fromLatin1(form.words).split(QLatin1Char(' '));
        if (words.size() >= formWords.size() && words.mid(0, formWords.size()) == formWords) {
            used = formWords.size();
            return &form;
        }
    }
    return nullptr;
}

// "9600, 31250, 62500 or 125000".
QString transferBaudsText()
{
    QString text;
    for (std::size_t i = 0; i < kTransferBauds.size(); ++i) {
        // The last separator is " or ", the ones before it are commas; the first speed has none.
        // With four speeds, i = 1 and 2 give commas and i = 3 gives " or ".
        if (i > 0)
            text += i + 1 == kTransferBauds.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QString::number(kTransferBauds[i]);
    }
    return text;
}

} // namespace

QString commandName(Command command)
{
    for (const CommandForm &form : kCommands)
        if (form.command == command)
            return QString::fromLatin1(form.words);
    // Reached only for a command without a row in the table; the program's own name then stands
    // in.
    return QStringLiteral("holvar-cli");
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    Options &o = parsed.options;
    QStringList words;
    // Returns a copy of parsed as it is at the call, so anything else the caller should get, such
    // as the usage text, has to be set before fail runs. Options set so far stay in the result.
    const auto fail = [&parsed](const QString &error) {
        parsed.error = error;
        return parsed;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // The marker itself is dropped and the rest become words unread, which lets a file name
        // begin with a dash.
        if (arg == QLatin1String("--")) {
            words += arguments.mid(i + 1);
            break;
        }
        // A lone dash is a word, not an option, because it stands for standard input or output
        // where a FILE is expected.
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            words << arg;
            continue;
        }
        QString name = arg;
        std::optional<QString> value;
        // Splits at the first equals sign, and only for long options: --log=a=b gives the name
        // --log and the value a=b. Without the sign, value stays unset, which differs from the
        // empty value of --log=.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0 && arg.startsWith(QLatin1String("--"))) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
        }
        // Prefers the value after the equals sign; otherwise it takes the next argument and moves
        // i past it, so the loop does not read it again as a word or option. Call it once per
        // option, and only for options that need a value.
        const auto takeValue = [&]() -> std::optional<QString> {
            if (value)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        if (name == QLatin1String("--port")) {
            const auto v = takeValue();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--port needs a device, such as /dev/ttyUSB0"));
            o.port = *v;
            continue;
        }
        if (name == QLatin1String("--com")) {
            const auto v = takeValue();
            // ok stays false when the value is missing, and toInt clears it for text that is not a
            // number or does not fit an int, so one test covers these cases.
            bool ok = false;
            const int n = v ? v->toInt(&ok) : 0;
            // The range starts at 1, which leaves 0 to mean "no --com given" in the check against
            // --port below.
            if (!ok || n < 1 || n > 4)
                return fail(QStringLiteral("--com needs a port number from 1 to 4"));
            o.com = n;
            continue;
        }
        if (name == QLatin1String("--timeout")) {
            const auto v = takeValue();
            bool ok = false;
            const int ms = v ? v->toInt(&ok) : 0;
            if (!ok || ms < kDefaultTimeoutMs || ms > 60000)
                return fail(QStringLiteral("--timeout needs milliseconds from %1 to 60000").arg(kDefaultTimeoutMs));
            o.timeoutMs = ms;
            continue;
        }
        if (name == QLatin1String("--log")) {
            const auto v = takeValue();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--log needs a file"));
            o.log = *v;
            continue;
        }
        if (name == QLatin1String("--baud")) {
            const auto v = takeValue();
            bool ok = false;
            const int baud = v ? v->toInt(&ok) : 0;
            if (!ok || !isTransferBaud(baud))
                return fail(QStringLiteral("--baud needs %1").arg(transferBaudsText()));
            o.baud = baud;
            continue;
        }
        // The options that use a value have all continued the loop by now, so a value still
        // present was given to one that cannot use it, as in --yes=1.
        if (value)
            return fail(QStringLiteral("%1 takes no value").arg(name));
        if (name.startsWith(QLatin1String("--"))) {
            const Switch *s = findSwitch([&](const Switch &c) { return name == QLatin1String(c.name); });
            if (!s)
                return fail(QStringLiteral("unknown option %1").arg(arg));
            o.*(s->flag) = true;
            continue;
        }
        // Single letters, one or several together (-yq).
        for (const QChar letter : QStringView(name).mid(1)) {
            // The test for 0 keeps rows without a letter out of the match. For -yq the loop sets
            // yes, then quiet; one unknown letter fails the whole command line.
            const Switch *s = findSwitch([&](const Switch &c) { return c.letter != 0 && letter == QLatin1Char(c.letter); });
            if (!s)
                return fail(QStringLiteral("unknown option -%1").arg(letter));
            o.*(s->flag) = true;
        }
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (!o.port.isEmpty() && o.com != 0)
        return fail(QStringLiteral("give --port or --com, not both"));
    // Comes before the command is looked for, so --help works alone and also beside an incomplete
    // command. Errors found in the loop still take precedence.
    if (o.help || o.version)
        return parsed;
    if (words.isEmpty())
        return fail(QStringLiteral("no command given"));

    qsizetype used = 0;
    const CommandForm *form = findForm(words, used);
    // Covers eeprom alone or with an unknown second word. With a known one, such as "eeprom write"
    // without a file, the form matches and the operand count below reports the error.
    if (!form && words.front() == QLatin1String("eeprom")) {
        parsed.usage = eepromUsageText();
        return fail(QStringLiteral("eeprom needs read, write or erase"));
    }
    if (!form)
        return fail(QStringLiteral("unknown command %1").arg(words.join(QLatin1Char(' '))));
    o.command = form->command;
    // For "read C000 C0FF out.s19" used is 1, which leaves three operands; for "eeprom read x.bin"
    // it is 2, which leaves one.
    o.operands = words.mid(used);
    const auto count = o.operands.size();
    // The last text, "one FILE", serves the commands not named in the chain; a new command with
    // other operands needs its own case there.
    if (count > form->operands || count < form->operands - form->optionalOperands)
        return fail(QStringLiteral("%1 takes %2").arg(
            commandName(o.command),
            o.command == Command::Read          ? QStringLiteral("START END FILE")
            : o.command == Command::Config      ? QStringLiteral("at most one VALUE")
            : o.command == Command::EepromErase || o.command == Command::Term ? QStringLiteral("nothing more")
                                                : QStringLiteral("one FILE")));
    // The EEPROM and CONFIG conversations have speeds of their own.
    if (o.baud != 9600 && o.command != Command::Program && o.command != Command::Read
        && o.command != Command::Verify && o.command != Command::Run)
        return fail(QStringLiteral("--baud goes with program, run, read and verify"));
    // Concerns the option --verify, which adds a check after programming; the command verify is a
    // separate thing and does not accept it.
    if (o.verify && o.command != Command::Program && o.command != Command::Run)
        return fail(QStringLiteral("--verify goes with program and run"));
    if (!o.log.isEmpty() && o.command != Command::Term && o.command != Command::Run)
        return fail(QStringLiteral("--log goes with term and run"));
    // The terminal reads its keys there.
    if (o.command == Command::Run && isStdStream(o.operands.value(0)))
        return fail(QStringLiteral("run reads the keys from standard input: give the file by its name"));
    return parsed;
}

namespace {

// Shared by the short eeprom usage and the full one, so the two cannot drift apart. Both read it
// as Latin-1.
const char kEepromCommands[] =
    "  eeprom read FILE.bin      save the 512 bytes of the internal EEPROM\n"
    "  eeprom write FILE         program the internal EEPROM from a file of exactly\n"
    "                            512 bytes, or from S-records with data in B600-B7FF\n"
    "                            (the bytes they leave out keep the board's values)\n"
    "  eeprom erase              erase the internal EEPROM and check it reads back blank\n";

} // namespace

// parseCommandLine hands this out in place of the full text when only the word after eeprom is
// wrong or absent.
QString eepromUsageText()
{
    return QStringLiteral("usage: holvar-cli [options] eeprom read|write|erase ...\n\n")
           + QString::fromLatin1(kEepromCommands);
}

QString usageText()
{
    // The limits and speeds are written out by hand here, while the parser takes the lowest
    // timeout from kDefaultTimeoutMs and the speeds from kTransferBauds; a change to either has to
    // be repeated in this text.
    return QStringLiteral(
               "usage: holvar-cli [options] COMMAND\n"
               "\n"
               "Board operations over the serial line, with the loaders the desktop program uses.\n"
               "Every command but term first asks you to reset the board into its bootstrap mode.\n"
               "\n"
               "commands:\n"
               "  program FILE.s19          program the bytes the file's S1 records set:\n"
               "                            a 64-byte block the file sets in part keeps the\n"
               "                            board's values in the rest (read first, so the\n"
               "                            board is reset twice, and asked for twice without\n"
               "                            --yes); data below 8000 is refused, and in B600-B7FF\n"
               "                            where the chip's EEPROM answers (CONFIG's EEON set)\n"
               "  program --verify FILE.s19 the same, then read it back: PASSED or FAILED (at a\n"
               "                            --baud above 9600 with the same loader run)\n"
               "  verify FILE.s19           read back what the file covers; PASSED or FAILED\n"
               "  read START END FILE.s19   save code memory START..END (hex: C000, 0xC000, $C000),\n"
               "                            widened to whole 256-byte pages\n"
               "  config                    print the CONFIG register and its bits\n"
               "  config VALUE              set CONFIG to VALUE (hex, 0 to F), counted after a\n"
               "                            reset; NOSEC clear (security on) only with --force\n")
           + QString::fromLatin1(kEepromCommands)
           + QStringLiteral(
               "  term                      a terminal on the port at 9600 baud, 8N1, with the\n"
               "                            program's terminal rules: keys go to the board (raw\n"
               "                            from a terminal), what it sends to standard output;\n"
               "                            Ctrl+] or the end of standard input ends it\n"
               "  run FILE.s19              program the file as program does, start the program,\n"
               "                            then go on as term. A virtual board (its control\n"
               "                            channel DEVICE.ctl beside the port) is set to Boot\n"
               "                            and reset before, to Run and reset after, through\n"
               "                            the channel, with no prompt; its jumper stays at Run\n"
               "                            afterwards. A real board: you are asked to take the\n"
               "                            bootstrap jumpers off and press reset (--yes: told,\n"
               "                            not asked)\n")
           + QStringLiteral(
               "\n"
               "A FILE of - is standard input (program, verify, eeprom write) or standard\n"
               "output (read, eeprom read).\n"
               "\n"
               "options:\n"
               "  --port DEVICE   the serial device, such as /dev/ttyUSB0\n"
               "  --com N         COM1..COM4 as set in the program's Options (group \"Ports\");\n"
               "                  without either, the port the program last used\n"
               "  --timeout MS    wait up to MS milliseconds for each byte from the board (80 to\n"
               "                  60000; 80 unless given), for a slow adapter or a busy machine\n"
               "  -y, --yes       do not wait at the reset prompt (reset the board before)\n"
               "  -q, --quiet     no progress and no notes; results and failures only\n"
               "  -v, --verbose   verify: list every byte that differs, not only the first ones\n"
               "  --baud N        program, run, read and verify at N baud: 9600 (unless given), or\n"
               "                  31250, 62500 or 125000 with the fast loader, where the serial\n"
               "                  adapter makes the speed (see the README)\n"
               "  --fill          program: bytes of a block that the file leaves out become FF\n"
               "                  instead of keeping the board's values (one reset fewer)\n"
               "  --log FILE      term, run: append what the board sends to FILE, as it came\n"
               "  --ignore-checksums  load S-records whose checksum is wrong as they stand\n"
               "  --force         config: send a VALUE that turns security on; program, verify:\n"
               "                  go on in B600-B7FF where the chip does not tell whether its\n"
               "                  EEPROM answers there (an A part at 9600 baud)\n"
               "  -h, --help      this text\n"
               "  --version       the program's version\n"
               "Single-letter options combine: -yq.\n"
               "\n"
               "exit status: 0 done; 1 the board refused or the check failed; 2 usage, file or device\n"
               "error (the serial device missing or in use), nothing sent; 3 no answer from the board\n"
               "or the line was lost; 4 a question answered no, nothing more sent;\n"
               "130 interrupted (Ctrl+C).\n");
}

} // namespace holvar::cli
