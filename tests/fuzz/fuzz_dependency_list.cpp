// The dependency list: names separated by semicolons become NUL-terminated pieces with a
// final NUL; the list as the Service Control Manager reads it stops at the first empty piece.
#include <cstdlib>

#include "DependencyList.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring deps = TextFrom(data, size);
    const std::wstring list = kvd::BuildDependencyList(deps);

    // Reference: each piece copied with its NUL; a trailing semicolon adds nothing.
    std::wstring expected;
    if (deps.empty()) {
        expected.push_back(L'\0');
    } else {
        std::wstring rest = deps;
        for (;;) {
            const size_t semi = rest.find(L';');
            expected += rest.substr(0, semi);
            expected.push_back(L'\0');
            if (semi == std::wstring::npos) break;
            rest = rest.substr(semi + 1);
            if (rest.empty()) break;
        }
        expected.push_back(L'\0');
    }
    // At most L + 2 characters, and exactly the pieces in order.
    if (list.size() > deps.size() + 2) std::abort();
    if (list != expected) std::abort();
    return 0;
}
