#include "Application.h"

#include <QIcon>
#include <QMessageBox>

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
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
