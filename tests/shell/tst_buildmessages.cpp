// The assembler script's output as Build and Run lists it, and the editor
// command a row opens: plain functions, no window.

#include "shell/buildmessages.h"
#include "shell/editorcommand.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

// Runs tables of samples through the parser of assembler output, the error counter, the splitter
// of editor commands and the choice of a default editor, comparing results exactly. Each slot
// ending in _data fills the columns that its namesake fetches, and Qt Test calls the namesake once
// per row. The parsing rows also depend on the temporary folder: initTestCase, which Qt Test runs
// first, creates the source files there, and the expected rows hold paths built from the same
// folder. The remaining tests work on plain strings and touch no files.
Q_DECLARE_METATYPE(holvar::BuildMessage)

class TestBuildMessages : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The files the lines name: a place is only taken from a file that is there.
        for (const char *name : {"echo.asm", "hc11.inc", "odd:12:name.asm"}) {
            QFile f(path(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    void rows_data()
    {
        QTest::addColumn<QString>("output");   // %1: the folder
        QTest::addColumn<QList<BuildMessage>>("rows");
        const QString src = path("echo.asm");
        QTest::newRow("assembler error, its heading and the script's lines dropped")
            << "Assembling %1/echo.asm\n%1/echo.asm: Assembler messages:\n"
               "%1/echo.asm:31: Error: Garbage at end of instruction: `,y'.\n"
               "Assembly failed; %1/echo.s19 was not written.\nexit status 1\n"
            << QList<BuildMessage>{{src, 31, "Error: Garbage at end of instruction: `,y'."}};
        QTest::newRow("undefined symbol at the using lines, its relocation dropped")
            << "m68hc11-ld: /tmp/holvar-asm.Ab12/program.o: in function `say':\n"
               "%1/echo.asm:25: undefined reference to `putcc'\n"
               "%1/echo.asm:25:(.text+0x18): relocation truncated to fit: R_M68HC11_PCREL_8 against `putcc'\n"
               "m68hc11-ld: /tmp/holvar-asm.Ab12/program.o: in function `send':\n"
               "%1/echo.asm:37: undefined reference to `putcc'\n"
               "%1/echo.asm:37:(.text+0x30): relocation truncated to fit: R_M68HC11_PCREL_8 against `putcc'\n"
            << QList<BuildMessage>{{src, 25, "undefined reference to `putcc'"},
                                   {src, 37, "undefined reference to `putcc'"}};
        QTest::newRow("a relocation of another symbol stays")
            << "%1/echo.asm:9: undefined reference to `a'\n"
               "%1/echo.asm:9:(.text+0x2): relocation truncated to fit: R_M68HC11_8 against `b'\n"
            << QList<BuildMessage>{{src, 9, "undefined reference to `a'"},
                                   {src, 9, "relocation truncated to fit: R_M68HC11_8 against `b'"}};
        // With no %1 here, the folder reaches the parser only as its second argument, which must
        // complete the bare names. The carriage return must not end up in the text.
        QTest::newRow("relative names, an include file, CR LF")
            << "echo.asm:3: Warning: value truncated\r\nhc11.inc:7: Error: bad expression\r\n"
            << QList<BuildMessage>{{src, 3, "Warning: value truncated"}, {path("hc11.inc"), 7, "Error: bad expression"}};
        QTest::newRow("a file name holding :N:")
            << "%1/odd:12:name.asm:4: Error: Opcode `foo' is not recognized."
            << QList<BuildMessage>{{path("odd:12:name.asm"), 4, "Error: Opcode `foo' is not recognized."}};
        QTest::newRow("no place: a file-wide error, a linker line without line information, a tool missing")
            << "%1/echo.asm: Fatal error: can't create x.o\n(.text+0x18): undefined reference to `putcc'\n"
               "m68hc11-as was not found. Install the 68HC11 binutils (Debian: binutils-m68hc1x).\n"
            << QList<BuildMessage>{{src, 0, "Fatal error: can't create x.o"},
                                   {QString(), 0, "(.text+0x18): undefined reference to `putcc'"},
                                   {QString(), 0, "m68hc11-as was not found. Install the 68HC11 binutils (Debian: "
                                                  "binutils-m68hc1x)."}};
        QTest::newRow("a clean run") << "Assembling %1/echo.asm\nWrote %1/echo.s19\nexit status 0\n"
                                     << QList<BuildMessage>{};
    }
    void rows()
    {
        QFETCH(QString, output);
        QFETCH(QList<BuildMessage>, rows);
        const QList<BuildMessage> got = parseBuildMessages(output.arg(m_dir.path()), m_dir.path());
        // QCOMPARE leaves the function on a mismatch, so the loop below cannot index past the end
        // of the parsed list.
        QCOMPARE(got.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(got[i].file, rows[i].file);
            QCOMPARE(got[i].line, rows[i].line);
            QCOMPARE(got[i].text, rows[i].text);
        }
    }

    void errorsCounted()
    {
        // Both spellings, "Warning:" and the linker's "warning:" after its program name, are left
        // out; the undefined reference counts although it lacks the word "Error", which makes 2.
        const QList<BuildMessage> rows{{"a", 1, "Warning: value truncated"},
                                       {"a", 2, "Error: bad"},
                                       {{}, 0, "m68hc11-ld: warning: cannot find entry symbol"},
                                       {"a", 3, "undefined reference to `x'"}};
        QCOMPARE(buildErrorCount(rows), 2);
    }

    // The place goes into the words after the split: a file name is one
    // argument whatever it holds, and nothing in it is read as syntax.
    void editorWords_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("words");
        // The {line} inside this name must survive: text put in for {file} is not searched for
        // placeholders again.
        const QString nasty = "/w/my src/a'; rm -rf ~ $(x) `y` \"q\" {line}.asm";
        QTest::newRow("vim") << "vim +{line} {file}" << nasty << 12 << QStringList{"vim", "+12", nasty};
        QTest::newRow("code") << "code -g {file}:{line}" << nasty << 3 << QStringList{"code", "-g", nasty + ":3"};
        QTest::newRow("kate") << "kate -l {line} {file}" << "/w/a.asm" << 7
                              << QStringList{"kate", "-l", "7", "/w/a.asm"};
        // The quotes keep the spaced path as one word and are themselves removed.
        QTest::newRow("quoted program, no {file}: the file last")
            << "\"/opt/my editor/ed\" --new" << nasty << 1 << QStringList{"/opt/my editor/ed", "--new", nasty};
        // A row without a line carries 0, which becomes 1 here.
        QTest::newRow("no line: the first") << "gedit +{line} {file}" << "/w/a.asm" << 0
                                            << QStringList{"gedit", "+1", "/w/a.asm"};
        // A blank command yields no words at all; the file is not appended as it is for a command
        // lacking {file}.
        QTest::newRow("empty") << "  " << "/w/a.asm" << 1 << QStringList{};
    }
    void editorWords()
    {
        QFETCH(QString, command);
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(QStringList, words);
        QCOMPARE(editorArguments(command, file, line), words);
    }

    void defaultEditor_data()
    {
        QTest::addColumn<QString>("visual");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("command");
        QTest::newRow("nothing set: the desktop's opener") << "" << "" << "xdg-open {file}";
        QTest::newRow("a terminal editor in a terminal window")
            << "" << "vim" << "x-terminal-emulator -e vim +{line} {file}";
        QTest::newRow("VISUAL before EDITOR, its own line syntax") << "code --wait" << "nano"
                                                                 << "code --wait -g {file}:{line}";
        QTest::newRow("another editor: +LINE") << "/usr/bin/gedit" << "" << "/usr/bin/gedit +{line} {file}";
    }
    void defaultEditor()
    {
        QFETCH(QString, visual);
        QFETCH(QString, editor);
        QFETCH(QString, command);
        // A default-constructed environment is empty, so the VISUAL and EDITOR of the machine
        // running the test cannot affect the result. An empty column leaves its variable unset.
        QProcessEnvironment env;
        if (!visual.isEmpty())
            env.insert("VISUAL", visual);
        if (!editor.isEmpty())
            env.insert("EDITOR", editor);
        QCOMPARE(defaultEditorCommand(env), command);
    }
};

QTEST_MAIN(TestBuildMessages)
#include "tst_buildmessages.moc"
