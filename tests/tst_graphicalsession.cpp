// SPDX-License-Identifier: MIT
// The built program started without a graphical session: it must say so in its own words and
// exit with 1 before the toolkit starts, and must leave every display or platform the user
// named to the toolkit, even one that is not there.
#include <QProcess>
#include <QTest>

namespace {

const QByteArray kNeedsSession = "Wrenlow is a desktop program and needs a graphical session: neither "
                                 "DISPLAY nor WAYLAND_DISPLAY is set\n";

// What the program finds when nothing is set but the variables of a row: the test itself runs
// with a platform chosen, and a desktop session may name one too.
const char* const kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};

struct Run {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0;
    QByteArray out;
    QByteArray err;
};

Run runProgram(const QStringList& variables, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : kSessionVariables)
        environment.remove(QString::fromLatin1(name));
    for (const QString& variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(WRENLOW_PROGRAM), arguments);
    if (!program.waitForStarted(30'000))
        qFatal("cannot start %s: %s", WRENLOW_PROGRAM, qPrintable(program.errorString()));
    if (!program.waitForFinished(30'000)) {
        program.kill();
        program.waitForFinished();
        qFatal("the program went on running without a display it could use");
    }
    return {program.exitStatus(), program.exitCode(), program.readAllStandardOutput(), program.readAllStandardError()};
}

} // namespace

class TestGraphicalSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refused_data();
    void refused();
    void leftToTheToolkit_data();
    void leftToTheToolkit();
    void commandLine_data();
    void commandLine();
};

void TestGraphicalSession::refused_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("nothing set") << QStringList{} << QStringList{};
    QTest::newRow("all three empty") << QStringList{QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
                                                    QStringLiteral("QT_QPA_PLATFORM=")}
                                     << QStringList{};
    // A session type says which kind of desktop, not where its display is.
    QTest::newRow("only a session type") << QStringList{QStringLiteral("XDG_SESSION_TYPE=wayland")} << QStringList{};
}

void TestGraphicalSession::refused()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);

    const Run run = runProgram(variables, arguments);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.err, kNeedsSession);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.out, QByteArray());
}

// Each row names something that does not work, so the toolkit gives up at once with words of
// its own: proof that the program let it try.
void TestGraphicalSession::leftToTheToolkit_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("arguments");

    const QString nowhere = QStringLiteral(":65000");
    QTest::newRow("DISPLAY") << QStringList{QStringLiteral("DISPLAY=") + nowhere} << QStringList{};
    QTest::newRow("WAYLAND_DISPLAY") << QStringList{QStringLiteral("WAYLAND_DISPLAY=wrenlow-nowhere")} << QStringList{};
    QTest::newRow("QT_QPA_PLATFORM") << QStringList{QStringLiteral("QT_QPA_PLATFORM=wrenlow-none")} << QStringList{};
    QTest::newRow("-platform") << QStringList{}
                               << QStringList{QStringLiteral("-platform"), QStringLiteral("wrenlow-none")};
    QTest::newRow("--platform") << QStringList{}
                                << QStringList{QStringLiteral("--platform"), QStringLiteral("wrenlow-none")};
    QTest::newRow("-display") << QStringList{} << QStringList{QStringLiteral("-display"), nowhere};
}

void TestGraphicalSession::leftToTheToolkit()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);

    const Run run = runProgram(variables, arguments);
    QVERIFY2(!run.err.contains("needs a graphical session"), run.err.constData());
    // The toolkit aborts when no platform can start.
    QVERIFY2(run.status == QProcess::CrashExit, run.err.constData());
    QVERIFY2(run.err.contains("platform plugin"), run.err.constData());
}

// The program's own options are read before the display is looked for: with none, --help and
// --version still answer, and what it does not know is refused as GNU programs refuse it.
void TestGraphicalSession::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray usage = "Usage: wrenlow [--help] [--version]\nTry 'wrenlow --help' for more information.\n";
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("Usage: wrenlow [OPTION]...\n")
                            << QByteArray();
    QTest::newRow("--help after a toolkit option")
        << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--help")} << 0
        << QByteArray("Usage: wrenlow [OPTION]...\n") << QByteArray();
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QByteArray("Wrenlow " WRENLOW_VERSION "\n") << QByteArray();
    QTest::newRow("an unknown long option") << QStringList{QStringLiteral("--bogus")} << 2 << QByteArray()
                                            << "wrenlow: unrecognized option '--bogus'\n" + usage;
    QTest::newRow("an unknown short option") << QStringList{QStringLiteral("-x")} << 2 << QByteArray()
                                             << "wrenlow: unrecognized option '-x'\n" + usage;
    QTest::newRow("--help with a value") << QStringList{QStringLiteral("--help=yes")} << 2 << QByteArray()
                                         << "wrenlow: unrecognized option '--help=yes'\n" + usage;
    QTest::newRow("an operand") << QStringList{QStringLiteral("offscreen")} << 2 << QByteArray()
                                << "wrenlow: extra operand 'offscreen'\n" + usage;
    QTest::newRow("an operand after --") << QStringList{QStringLiteral("--"), QStringLiteral("-x")} << 2
                                         << QByteArray() << "wrenlow: extra operand '-x'\n" + usage;
    QTest::newRow("-platform without a name") << QStringList{QStringLiteral("-platform")} << 2 << QByteArray()
                                              << "wrenlow: option requires an argument '-platform'\n" + usage;
    // The toolkit's own options pass on: without a display, the program then says it needs one.
    QTest::newRow("-style NAME") << QStringList{QStringLiteral("-style"), QStringLiteral("fusion")} << 1
                                 << QByteArray() << kNeedsSession;
    QTest::newRow("--style=NAME") << QStringList{QStringLiteral("--style=fusion")} << 1 << QByteArray()
                                  << kNeedsSession;
    QTest::newRow("-reverse and --") << QStringList{QStringLiteral("-reverse"), QStringLiteral("--")} << 1
                                     << QByteArray() << kNeedsSession;
}

void TestGraphicalSession::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const Run run = runProgram({}, arguments);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, code);
    QVERIFY2(run.out.startsWith(out) && (out.isEmpty() == run.out.isEmpty()), run.out.constData());
    QCOMPARE(run.err, err);
}

QTEST_GUILESS_MAIN(TestGraphicalSession)
#include "tst_graphicalsession.moc"
