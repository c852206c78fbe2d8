// The environment element: its rules, and the block the server is started with.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/EnvironmentBlock.h"
#include "runtime/EnvironmentRules.h"
#include "testkit.h"

using testkit::Narrow;

namespace {

// The strings of a block as MergedEnvironment makes it.
std::vector<std::wstring> Entries(const std::wstring& block) {
    return kvd::SplitEnvironmentBlock(block.c_str());
}

}  // namespace

TEST(AdminRules, ReferencesExpandOnceAgainstTheWrappersOwnEnvironment) {
    const std::vector<std::wstring> own = {L"=C:=C:\\srv", L"Path=C:\\bin", L"HOME=C:\\h",
                                           L"EMPTY=", L"PCT=%HOME%"};
    const struct {
        const wchar_t* value;
        const wchar_t* expanded;
    } cases[] = {
        {L"plain", L"plain"},
        {L"%PATH%;D:\\x", L"C:\\bin;D:\\x"},  // without case
        {L"[%home%][%Path%]", L"[C:\\h][C:\\bin]"},
        {L"%EMPTY%x", L"x"},
        {L"%PCT%", L"%HOME%"},  // once: the value brought in is not expanded again
        {L"%MISSING%", L"%MISSING%"},
        {L"%MISSING%HOME%", L"%MISSINGC:\\h"},  // the closing % may open the next reference
        {L"100%", L"100%"},
        {L"%%", L"%%"},
        {L"a%%HOME%", L"a%C:\\h"},
        {L"%=C:%", L"C:\\srv"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvd::ExpandReferences(c.value, own, &kvd::SameVariableName), c.expanded)
            << Narrow(c.value);
}

TEST(AdminRules, ALaterEntryForTheSameNameWinsWhereTheNameStood) {
    const std::vector<std::wstring> own = {L"=C:=C:\\srv", L"Path=C:\\bin", L"TEMP=C:\\t"};
    const std::vector<kvd::EnvironmentVariable> added = {
        {L"RAILS_ENV", L"staging"},
        {L"PATH", L"%PATH%;D:\\ruby\\bin"},
        {L"rails_env", L"production"},
        {L"SECRET_KEY_BASE", L"s3cr3t"},
        {L"SELF", L"%RAILS_ENV%"},  // configured variables are no part of the wrapper's own
    };
    EXPECT_EQ(Entries(kvd::MergedEnvironment(own, added, &kvd::SameVariableName)),
              (std::vector<std::wstring>{L"=C:=C:\\srv", L"PATH=C:\\bin;D:\\ruby\\bin",
                                         L"TEMP=C:\\t", L"rails_env=production",
                                         L"SECRET_KEY_BASE=s3cr3t", L"SELF=%RAILS_ENV%"}));
    // The block's end: each string NUL-ended and one more NUL; an empty one still ends twice.
    const std::wstring block = kvd::MergedEnvironment({}, {{L"A", L""}}, &kvd::SameVariableName);
    EXPECT_EQ(block, std::wstring(L"A=\0\0", 4));
    EXPECT_EQ(kvd::MergedEnvironment({}, {}, &kvd::SameVariableName), std::wstring(2, L'\0'));
    // Without configured variables the children inherit the wrapper's own block.
    EXPECT_TRUE(kvd::ChildEnvironmentBlock({}).empty());
    // With them, everything of the wrapper's own is there too.
    const std::vector<std::wstring> merged = Entries(kvd::ChildEnvironmentBlock({{L"KVDX", L"1"}}));
    EXPECT_NE(std::find(merged.begin(), merged.end(), L"KVDX=1"), merged.end());
    EXPECT_NE(std::find(merged.begin(), merged.end(),
                        L"SystemRoot=" + testkit::Env(L"SystemRoot")),
              merged.end());
}
