#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUsageError = 2;

// The options that Qt's GUI and widget application objects read from the command line
// themselves. They are accepted here so that they reach it; none shows in the usage.
struct QtOption {
    const char *name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},     {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true}, {"session", true},          {"display", true},
    {"geometry", true},   {"style", true},              {"stylesheet", true},
    {"qmljsdebugger", true}, {"reverse", false},        {"widgetcount", false},
};

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Whether the environment names a display or a window system for Qt to reach.
bool environmentNamesDisplay()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

// Prints an answer to standard output. A failed write (a full disk, a closed pipe) is
// an error, as for any tool whose output may go to a file: said on standard error, exit
// code 1.
int answer(const QString &text)
{
    print(stdout, text);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return EXIT_SUCCESS;
    const int error = errno;
    std::fprintf(stderr, "lintaro: cannot write to standard output: %s\n", std::strerror(error));
    return EXIT_FAILURE;
}

} // namespace

std::optional<int> answerCommandLine(int &argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Tests a device's serial or TCP link by hand: shows every received byte as a\n"
        "character and in hexadecimal, and sends text frames, hex pairs and keys.\n"
        "Port names, mode strings and the settings file: see lintaro(1)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    for (const QtOption &qtOption : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qtOption.name));
        if (qtOption.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    if (error.isEmpty() && !parser.isSet(help) && !parser.isSet(version)) {
        // Qt would abort, leaving a core file, when it finds no display to open.
        if (environmentNamesDisplay() || parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display")))
            return std::nullopt;
        std::fputs("lintaro: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                   "Set DISPLAY, or add -platform offscreen for a headless run.\n",
                   stderr);
        return EXIT_FAILURE;
    }

    // Only an answer needs the application object, a plain one: the usage names the
    // program as it was called.
    QCoreApplication application(argc, argv);
    if (!error.isEmpty()) {
        print(stderr, QStringLiteral("lintaro: %1\n\n").arg(error) + parser.helpText());
        return kUsageError;
    }
    if (parser.isSet(help))
        return answer(parser.helpText());
    return answer(QStringLiteral("Lintaro %1\n").arg(QLatin1String(LINTARO_VERSION)));
}
