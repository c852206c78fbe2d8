// Stands in for a program called sc.exe beside the wrapper or in its current folder,
// which the wrapper must never run.
#include <cstdio>

int main() {
    std::fputs("FAKE-SC-RAN\n", stdout);
    return 77;
}
