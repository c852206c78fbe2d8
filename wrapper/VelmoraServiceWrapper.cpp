// Wrapper entry: one command word per invocation.
#include "Commands.h"
#include "ConfigReader.h"
#include "ConsoleTexts.h"
#include "VelmoraService.h"

int wmain(int argc, wchar_t** argv) {
    // DLLs that load later come from the system folder only, never from the wrapper's own.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    int exitCode = 0;
    if (ServeConfiguration(TheVelmoraService, argc, argv, exitCode)) return exitCode;
    const kvd::Command command = argc == 2 ? kvd::FindCommand(argv[1]) : kvd::Command::None;
    // The service keeps COM and the XML component out of its process for its whole life;
    // validate reads the file the very same way.
    if (command == kvd::Command::Run || command == kvd::Command::Validate) {
        ReadConfigurationThroughReader(TheVelmoraService);
    } else {
        // Only install needs the password's text.
        TheVelmoraService.ReadsPassword = command == kvd::Command::Install;
        TheVelmoraService.LoadConfiguration();
    }
    exitCode = WrapperMain(TheVelmoraService, argc, argv);
    TheVelmoraService.ForgetPassword();
    return exitCode;
}
