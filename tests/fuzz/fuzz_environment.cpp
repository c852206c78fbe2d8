// The server's environment: over any block of the wrapper's own, the configured variables
// give a block of NUL-ended strings in which each configured name stands once, with the
// last value given for it expanded against the wrapper's own; text without % is unchanged.
#include <cstdlib>

#include "ascii_case.h"
#include "fuzz_common.h"
#include "runtime/EnvironmentRules.h"

namespace {
bool SameAscii(const std::wstring& a, const std::wstring& b) { return kvd::EqualsAsciiNoCase(a, b); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Pieces split at NUL; the first byte tells how many are the wrapper's own strings.
    std::vector<std::wstring> pieces(1);
    for (wchar_t c : TextFrom(data + 1, size - 1)) {
        if (c == L'\0')
            pieces.emplace_back();
        else
            pieces.back().push_back(c == L'?' ? L'%' : c);
    }
    const size_t ownCount = data[0] % (pieces.size() + 1);
    std::vector<std::wstring> own;
    for (size_t i = 0; i < ownCount; ++i)
        if (!pieces[i].empty()) own.push_back(pieces[i]);  // a block holds no empty string
    std::vector<kvd::EnvironmentVariable> added;
    for (size_t i = ownCount; i + 1 < pieces.size(); i += 2) {
        std::wstring reason;
        if (kvd::CheckEnvironmentName(pieces[i], reason))
            added.push_back({pieces[i], pieces[i + 1]});
        else if (reason.empty())
            std::abort();
    }

    const std::wstring block = kvd::MergedEnvironment(own, added, &SameAscii);
    if (block.size() < 2 || block[block.size() - 1] != L'\0' || block[block.size() - 2] != L'\0')
        std::abort();
    const std::vector<std::wstring> entries = kvd::SplitEnvironmentBlock(block.c_str());
    size_t length = 1;
    for (const std::wstring& e : entries) length += e.size() + 1;
    if (entries.empty() ? block.size() != 2 : length != block.size()) std::abort();
    for (const kvd::EnvironmentVariable& v : added) {
        std::wstring last;
        for (const kvd::EnvironmentVariable& w : added)
            if (SameAscii(w.Name, v.Name)) last = w.Value;
        size_t found = 0;
        for (const std::wstring& e : entries) {
            if (!SameAscii(kvd::VariableName(e), v.Name)) continue;
            ++found;
            if (e.substr(v.Name.size() + 1) != kvd::ExpandReferences(last, own, &SameAscii))
                std::abort();
        }
        if (found != 1) std::abort();
    }
    for (const kvd::EnvironmentVariable& v : added)
        if (v.Value.find(L'%') == std::wstring::npos &&
            kvd::ExpandReferences(v.Value, own, &SameAscii) != v.Value)
            std::abort();
    return 0;
}
