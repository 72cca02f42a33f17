#pragma once

#include <QApplication>

#include <exception>

// The application object. An exception thrown out of an event handler is shown in a
// box captioned with the application's name, and the event loop goes on.
class Application : public QApplication {
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
    // Shows what went wrong in a critical box captioned with the application's name.
    static void showException(const std::exception &error);
};
