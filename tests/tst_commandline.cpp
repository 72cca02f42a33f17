// The command-line answers of the real program, run with no display at all.
#include <QProcess>
#include <QtTest>

namespace {

constexpr int kRunMs = 10000;
const QString kBinary = QStringLiteral(LINTARO_BINARY);

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Runs the program with arguments and without any way to reach a window system: a
// command line that started the window would fail here instead of answering. A display,
// when given, is one that is not there; output, when given, is the file standard output
// goes to.
Run run(const QStringList &arguments, const QString &display = QString(), const QString &output = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    if (!output.isEmpty())
        process.setStandardOutputFile(output);
    process.start(kBinary, arguments);
    Run result;
    if (!process.waitForFinished(kRunMs)) {
        process.kill();
        process.waitForFinished(kRunMs);
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void failedAnswerWrite_data();
    void failedAnswerWrite();
    void noDisplay_data();
    void noDisplay();
    void qtOptionsReachQt();
};

void tst_CommandLine::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // first line of standard output
    QTest::addColumn<QString>("err"); // first line of standard error

    const QString usage = QStringLiteral("Usage: %1 [options]").arg(kBinary);
    const QString version = QStringLiteral("Lintaro " LINTARO_VERSION);
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
    QTest::newRow("a Qt option and --version") << QStringList{"-style=fusion", "--version"} << 0
                                               << version << QString();
    QTest::newRow("unknown long option")
        << QStringList{"--baud", "9600"} << 2 << QString() << "lintaro: Unknown option 'baud'.";
    QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << QString()
                                          << "lintaro: Unknown option 'x'.";
    QTest::newRow("an argument") << QStringList{"/dev/ttyUSB0"} << 2 << QString()
                                 << "lintaro: Unexpected argument '/dev/ttyUSB0'.";
    QTest::newRow("an error wins over --version") << QStringList{"--version", "--bogus"} << 2
                                                  << QString()
                                                  << "lintaro: Unknown option 'bogus'.";
}

void tst_CommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run result = run(arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(firstLine(result.out), out);
    QCOMPARE(firstLine(result.err), err);
    if (out.startsWith(QLatin1String("Usage:"))) {
        QVERIFY(result.out.contains(QLatin1String("-h, --help")));
        QVERIFY(result.out.contains(QLatin1String("-v, --version")));
        QVERIFY(result.out.contains(QLatin1String("lintaro(1)")));
        // An 80-column terminal shows every line whole; the first names the program as it
        // was called.
        const QStringList lines = result.out.split(u'\n');
        for (const QString &line : lines.sliced(1))
            QVERIFY2(line.size() <= 79, qPrintable(line));
    } else if (exitCode == 0) {
        QCOMPARE(result.out, out + QLatin1Char('\n'));
    } else {
        // The usage follows the one-line error, on standard error as well.
        QVERIFY(result.err.contains(QStringLiteral("\nUsage: %1 [options]\n").arg(kBinary)));
    }
}

void tst_CommandLine::failedAnswerWrite_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("--version") << "--version";
}

// An answer that cannot be written is no answer: the caller must not take it for one.
void tst_CommandLine::failedAnswerWrite()
{
    QFETCH(QString, option);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    const Run result = run({option}, QString(), QStringLiteral("/dev/full"));
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QStringLiteral("lintaro: cannot write to standard output: No space left on device\n"));
}

void tst_CommandLine::noDisplay_data()
{
    QTest::addColumn<QString>("display"); // empty: none set
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("none set") << QString()
        << "lintaro: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set. "
           "Set DISPLAY, or add -platform offscreen for a headless run.";
    QTest::newRow("one that is not there") << ":9797"
        << "lintaro: the window system cannot be reached. Check that DISPLAY or WAYLAND_DISPLAY names a "
           "running display, or add -platform offscreen for a headless run.";
}

// No window can be shown: the program says why and what to do, and ends with exit code 1
// rather than aborting with a core file.
void tst_CommandLine::noDisplay()
{
    QFETCH(QString, display);
    QFETCH(QString, lastLine);
    const Run result = run({}, display);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.endsWith(lastLine + u'\n'), qPrintable(result.err));
    // With none set, Qt is never asked: the line is all there is.
    if (display.isEmpty())
        QCOMPARE(result.err, lastLine + u'\n');
}

// Qt's own options are not Lintaro's errors: they reach Qt, which here fails to find the
// platform named, and the start ends as for a display that is not there.
void tst_CommandLine::qtOptionsReachQt()
{
    const Run result = run({"-style", "fusion", "-platform", "lintaro-no-such-platform"});
    QVERIFY(!result.err.contains(QLatin1String("lintaro: Unknown option")));
    QVERIFY2(result.err.contains(QLatin1String("\"lintaro-no-such-platform\"")),
             qPrintable(result.err));
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
