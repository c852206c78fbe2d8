// A server for the wrapper to run: "serve" prints a line and runs until it is ended;
// any other argument (a pause or continue command line) ends at once.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || std::wcscmp(argv[1], L"serve") != 0) return 0;
    std::fputs("idle server up\n", stdout);
    std::fflush(stdout);
    for (;;) Sleep(1000);
}
