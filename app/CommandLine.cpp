#include "CommandLine.h"

#include "Console.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdlib>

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

// The usage, with the program named as usageProgramName() names it.
QString usageText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    const QString called = QCoreApplication::arguments().constFirst();
    const qsizetype at = text.indexOf(called);
    if (at >= 0 && at < text.indexOf(u'\n'))
        text.replace(at, called.size(), usageProgramName());
    return text;
}

} // namespace

std::optional<int> answerCommandLine(int &argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        arguments.append(i == 0 ? argument : systemArgument(argument));
    }

    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(usageDescription());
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
        if (windowSystemNamed() || parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display")))
            return std::nullopt;
        showError(noWindowSystemText());
        return EXIT_FAILURE;
    }

    // Only an answer needs the application object, a plain one: the usage names the
    // program as it was called.
    QCoreApplication application(argc, argv);
    if (!error.isEmpty()) {
        showError(QStringLiteral("lintaro: %1\n\n").arg(error) + usageText(parser));
        return kUsageError;
    }
    const QString text = parser.isSet(help) ? usageText(parser)
                                            : QStringLiteral("Lintaro %1\n").arg(QLatin1String(LINTARO_VERSION));
    return showAnswer(text) ? EXIT_SUCCESS : EXIT_FAILURE;
}
