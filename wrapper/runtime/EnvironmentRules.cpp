// The server's environment block, built from the wrapper's own and the configured variables.
#include "runtime/EnvironmentRules.h"

namespace kvd {

// Works on environment blocks as lists of NAME=value strings: a block is split into entries, each
// configured value has its %NAME% references replaced, and the result is joined into one block
// again. Names are compared through the function the caller passes in, so the rules here make no
// system calls.
bool CheckEnvironmentName(const std::wstring& name, std::wstring& reason) {
    if (name.empty()) {
        reason = L"Element \"environment\" has no name (attribute \"name\" is missing or empty).";
        return false;
    }
    if (name.find(L'=') != std::wstring::npos) {
        reason = L"Element \"environment\" names the variable \"" + name +
                 L"\", which holds \"=\".";
        return false;
    }
    return true;
}

std::vector<std::wstring> SplitEnvironmentBlock(const wchar_t* block) {
    std::vector<std::wstring> entries;
    if (!block) return entries;
    for (const wchar_t* p = block; *p != L'\0';) {
        std::wstring entry(p);
        // Steps over the entry and its terminator; the empty string that closes the block then
        // ends the loop.
        p += entry.size() + 1;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::wstring VariableName(const std::wstring& entry) {
    // The search skips the first character because Windows keeps entries such as "=C:=C:\dir",
    // whose name is "=C:". Without a later equals sign the whole entry counts as the name.
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

namespace {

// The value of name in environment; false when no variable has that name.
bool Lookup(const std::vector<std::wstring>& environment, const std::wstring& name,
            SameNameFunction same, std::wstring& value) {
    for (const std::wstring& entry : environment) {
        const std::wstring entryName = VariableName(entry);
        // A name as long as its entry means there is no equals sign; substr would then start past
        // the end and throw.
        if (entryName.size() == entry.size() || !same(entryName, name)) continue;
        value = entry.substr(entryName.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

std::wstring ExpandReferences(const std::wstring& value,
                              const std::vector<std::wstring>& environment, SameNameFunction same) {
    std::wstring out;
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t open = value.find(L'%', at);
        if (open == std::wstring::npos) break;
        out.append(value, at, open - at);
        const std::size_t close = value.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            // An unpaired % stays as text, copied with the rest after the loop.
            at = open;
            break;
        }
        const std::wstring name = value.substr(open + 1, close - open - 1);
        std::wstring found;
        if (!name.empty() && Lookup(environment, name, same, found)) {
            out += found;
            at = close + 1;
        } else {
            // Not a reference: the closing % may open the next one.
            out += L'%';
            out += name;
            // With A=1, "50%%A%" gives "50%1": the empty name between the first two signs yields
            // one %, and the second sign then opens %A%.
            at = close;
        }
    }
    out.append(value, at, std::wstring::npos);
    return out;
}

std::wstring MergedEnvironment(const std::vector<std::wstring>& own,
                               const std::vector<EnvironmentVariable>& added,
                               SameNameFunction same) {
    std::vector<std::wstring> entries = own;
    for (const EnvironmentVariable& v : added) {
        // References are looked up in the wrapper's own entries, not the merged ones, so a
        // variable can extend its inherited value, and added variables never see each other.
        const std::wstring entry = v.Name + L"=" + ExpandReferences(v.Value, own, same);
        bool placed = false;
        for (std::size_t i = 0; i < entries.size();) {
            if (!same(VariableName(entries[i]), v.Name)) {
                ++i;
                continue;
            }
            if (placed) {
                // Further entries of the same name are dropped; i stays, as the next entry has
                // moved into its place.
                entries.erase(entries.begin() + std::ptrdiff_t(i));
                continue;
            }
            entries[i] = entry;
            placed = true;
            ++i;
        }
        if (!placed) entries.push_back(entry);
    }
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // An empty block still needs two terminators.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace kvd
