#include "Application.h"
#include "CommandLine.h"
#include "Main_Unit.h"

int main(int argc, char **argv)
{
    // --help, --version and a mistyped option are answered without a display.
    if (const std::optional<int> answered = answerCommandLine(argc, argv))
        return *answered;

    Application application(argc, argv);
    try {
        TfrmModule frmModule;
        frmModule.show();
        Application::exec();
        frmModule.finishCaptureAtExit();
    } catch (const std::exception &error) {
        Application::showException(error);
    }
    return 0;
}
