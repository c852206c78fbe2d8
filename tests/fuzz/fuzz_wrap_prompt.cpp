// Prompt wrapping: the result is as long as the input or one shorter (only a final line
// break goes), it differs from the input only where a space became a line break, and such a
// break comes only after a line of at least 50 characters, at the first space there.
#include <cstdlib>

#include "PromptText.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = TextFrom(data, size);
    const std::wstring out = WrapPromptText(text);
    if (out.size() != text.size() && out.size() + 1 != text.size()) std::abort();
    // One shorter: the last character was a line feed, or a space that became the final break.
    if (out.size() + 1 == text.size() && text.back() != L'\n' && text.back() != L' ') std::abort();

    size_t lineStart = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == text[i]) {
            if (out[i] == L'\n') lineStart = i + 1;
            continue;
        }
        // A new break: a space, at least 50 characters into its line, and the first space
        // at or after that point.
        if (out[i] != L'\n' || text[i] != L' ') std::abort();
        if (i - lineStart < 50) std::abort();
        if (text.find(L' ', lineStart + 50) != i) std::abort();
        lineStart = i + 1;
    }
    // A line that ended without a break was either the last or ended at an existing feed:
    // the lengths above already pin that; a remainder of more than 50 characters with a space
    // at or after its 51st character must have been broken.
    const size_t lastLine = out.rfind(L'\n') == std::wstring::npos ? 0 : out.rfind(L'\n') + 1;
    const size_t brk = text.find(L' ', lastLine + 50);
    if (out.size() - lastLine > 50 && brk != std::wstring::npos && brk < out.size()) std::abort();
    return 0;
}
