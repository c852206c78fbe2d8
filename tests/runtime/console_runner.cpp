// Runs its one argument as a command line through the process runner with the console
// sink, and ends with the runner's result.
//   kvd_test_console_runner.exe "COMMAND LINE"
#include <windows.h>

#include "runtime/ProcessRunner.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 87;
    return static_cast<int>(
        RunProcess(nullptr, argv[1], nullptr, nullptr, true, OutputSink::Console));
}
