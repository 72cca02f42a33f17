#include "Application.h"

#include "Console.h"

#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Qt ends a start whose window system cannot be reached (a display that is not there or
// refuses the connection) with a fatal message, which aborts and leaves a core file.
// While the application object starts, that message ends the program with one line and
// exit code 1 instead; every other message goes where it went before.
void startMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_previousHandler(type, context, message);
        return;
    }
    std::fputs(unreachableWindowSystemText(), stderr);
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

// Runs before the application object starts, from its constructor's first argument.
int &watchStart(int &argc)
{
    g_previousHandler = qInstallMessageHandler(startMessageHandler);
    return argc;
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(watchStart(argc), argv)
{
    qInstallMessageHandler(g_previousHandler);
    // The name, not a display name: Qt would append a display name to every window title.
    setApplicationName(QStringLiteral("Lintaro"));
    setOrganizationName(QStringLiteral("Quandel"));
    setDesktopFileName(QStringLiteral("lintaro"));
    // For window managers that do not look the icon up through the desktop file.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("lintaro")));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showException(error);
    }
    return false;
}

void Application::showException(const std::exception &error)
{
    QMessageBox::critical(nullptr, applicationDisplayName(), QString::fromLocal8Bit(error.what()));
}
