// The start-up decision in the process itself, with the environment a desktop gives: on
// Windows no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is ever set, and the window must
// start; on Linux none set means no display to open, said in one line.
#include "CommandLine.h"

#include <QtTest>

#include <cstdlib>

namespace {

const char *const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// Unsets the display variables for as long as it lives, then puts back what was there.
class WithoutDisplayVariables {
public:
    WithoutDisplayVariables()
    {
        for (const char *name : kDisplayVariables) {
            m_saved.append(qgetenv(name));
            m_wasSet.append(qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
    }
    ~WithoutDisplayVariables()
    {
        for (qsizetype i = 0; i < m_saved.size(); ++i) {
            if (m_wasSet[i])
                qputenv(kDisplayVariables[i], m_saved[i]);
        }
    }

private:
    QList<QByteArray> m_saved;
    QList<bool> m_wasSet;
};

std::optional<int> decide(QList<QByteArray> arguments)
{
    arguments.prepend("lintaro");
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(arguments.size());
    return answerCommandLine(argc, argv.data());
}

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    void windowStartsAsADesktopStartsIt();
    void platformOptionNamesTheWindowSystem();
};

void tst_Startup::windowStartsAsADesktopStartsIt()
{
    const WithoutDisplayVariables desktop;
#ifdef Q_OS_WIN
    QCOMPARE(decide({}), std::nullopt);
#else
    QCOMPARE(decide({}), std::optional<int>(EXIT_FAILURE));
#endif
}

void tst_Startup::platformOptionNamesTheWindowSystem()
{
    const WithoutDisplayVariables desktop;
    QCOMPARE(decide({"-platform", "offscreen"}), std::nullopt);
    QCOMPARE(decide({"-style", "fusion"}), decide({}));
}

QTEST_APPLESS_MAIN(tst_Startup)
#include "tst_startup.moc"
