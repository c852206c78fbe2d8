// A server for the wrapper to run: "serve" prints a line with its working folder and runs
// until it is ended; any other argument (a pause or continue command line) ends at once.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || std::wcscmp(argv[1], L"serve") != 0) return 0;
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::printf("idle server up in %s\n", folder);
    std::fflush(stdout);
    for (;;) Sleep(1000);
}
