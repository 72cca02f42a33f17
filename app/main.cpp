#include "Application.h"
#include "Main_Unit.h"

int main(int argc, char **argv)
{
    Application application(argc, argv);
    try {
        TfrmModule frmModule;
        frmModule.show();
        Application::exec();
    } catch (const std::exception &error) {
        Application::showException(error);
    }
    return 0;
}
