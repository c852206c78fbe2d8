// The environment, account and input elements: their rules, the loader reading them through
// MSXML 6, and what of them crosses from the reader process to the service.
#include <gtest/gtest.h>

#include <algorithm>

#include "ConfigTransfer.h"
#include "ServiceAccount.h"
#include "ServiceCommands.h"
#include "VelmoraService.h"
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

TEST(AdminRules, AccountsAndWhichOfThemTakeAPassword) {
    using kvd::AccountKind;
    const struct {
        const wchar_t* account;
        bool password;
        bool ok;
        AccountKind kind;
    } cases[] = {
        {L"", false, true, AccountKind::LocalSystem},
        {L"", true, false, AccountKind::LocalSystem},
        {L"LocalSystem", false, true, AccountKind::LocalSystem},
        {L"localsystem", true, false, AccountKind::LocalSystem},
        {L"NT AUTHORITY\\LocalService", false, true, AccountKind::Builtin},
        {L"nt authority\\networkservice", false, true, AccountKind::Builtin},
        {L"NT AUTHORITY\\NetworkService", true, false, AccountKind::Builtin},
        {L"NT SERVICE\\KvdWeb", false, true, AccountKind::Builtin},
        {L"NT SERVICE\\KvdWeb", true, false, AccountKind::Builtin},
        {L"NT SERVICE\\", false, false, AccountKind::User},
        {L".\\kvdweb", true, true, AccountKind::User},
        {L"DARVELLO\\kvdweb", true, true, AccountKind::User},
        {L"DARVELLO\\gmsa$", false, true, AccountKind::User},  // managed accounts take none
        {L"kvdweb@darvello.example", true, true, AccountKind::User},
        {L"kvdweb", true, false, AccountKind::User},
        {L"\\kvdweb", true, false, AccountKind::User},
        {L"DARVELLO\\", true, false, AccountKind::User},
        {L"A\\B\\C", true, false, AccountKind::User},
        {L"@darvello", true, false, AccountKind::User},
    };
    for (const auto& c : cases) {
        AccountKind kind = AccountKind::User;
        std::wstring reason;
        const bool ok = kvd::CheckServiceAccount(c.account, c.password, kind, reason);
        EXPECT_EQ(ok, c.ok) << Narrow(c.account) << " password " << c.password;
        if (ok)
            EXPECT_EQ(int(kind), int(c.kind)) << Narrow(c.account);
        else
            EXPECT_NE(reason.find(L"Element \"service"), std::wstring::npos) << Narrow(reason);
    }
    EXPECT_EQ(kvd::AccountName(L"  .\\kvdweb\r\n"), L".\\kvdweb");
}

namespace {

const char kPassword[] = "Kvd-Pass-83461";

std::string Config(const std::string& dir, const std::string& extra) {
    return "<?xml version=\"1.0\"?><configuration><service><name>AdminRules</name>"
           "<displayname>Admin rules</displayname><executable>C:\\srv\\server.exe</executable>"
           "<logpath>" +
           dir + "</logpath><startargument/><stopargument>stop</stopargument>" + extra +
           "</service></configuration>";
}

// The bytes of the password as a text travels (UTF-16 little-endian).
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

// Through MSXML 6: the variables in document order with their values taken as written;
// a bad name rejects the file with a reason that holds no value.
TEST(AdminRules, LoaderReadsVariablesAccountAndInput) {
    const std::wstring dir = testkit::MakeTempDir(L"adminrules");
    const std::string d = Narrow(dir);
    const std::wstring program = dir + L"\\AdminRules.exe";
    const std::wstring xml = dir + L"\\AdminRules.xml";

    ASSERT_TRUE(testkit::WriteFileBytes(
        xml, Config(d,
                    "<environment name=\"RAILS_ENV\" value=\"production\"/>"
                    "<environment name=\"Key\" value=\" a &amp; b \"/>"
                    "<environment name=\"NOVALUE\"/>"
                    "<serviceaccount> .\\kvdweb </serviceaccount>"
                    "<servicepassword>" +
                        std::string(kPassword) +
                        "</servicepassword><stdin>nul</stdin>"
                        "<environment name=\"RAILS_ENV\" value=\"staging\"/>")));
    {
        VelmoraService s;
        s.LoadConfiguration(program);
        ASSERT_TRUE(s.ConfigLoaded) << Narrow(s.ConfigError);
        ASSERT_EQ(s.Environment.size(), 4u);
        EXPECT_EQ(s.Environment[0].Name, L"RAILS_ENV");
        EXPECT_EQ(s.Environment[0].Value, L"production");
        EXPECT_EQ(s.Environment[1].Value, L" a & b ");
        EXPECT_EQ(s.Environment[2].Name, L"NOVALUE");
        EXPECT_EQ(s.Environment[2].Value, L"");
        EXPECT_EQ(s.Environment[3].Value, L"staging");
        EXPECT_EQ(s.ServiceAccount, L".\\kvdweb");
        EXPECT_TRUE(s.PasswordGiven);
        EXPECT_TRUE(s.Extensions.StdinNul);
        // Only install reads the password's text.
        EXPECT_EQ(s.ServicePassword, L"");

        // What the reader process hands on: the variables and the account, never the password.
        const std::string bytes = kvd::EncodeConfig(s.Record());
        kvd::ConfigRecord back;
        std::wstring why;
        ASSERT_TRUE(kvd::DecodeConfig(bytes.data(), bytes.size(), back, why)) << Narrow(why);
        EXPECT_EQ(back.Environment.size(), 4u);
        EXPECT_EQ(back.Environment[3].Value, L"staging");
        EXPECT_EQ(back.ServiceAccount, L".\\kvdweb");
        EXPECT_TRUE(back.PasswordGiven);
        EXPECT_TRUE(back.Extensions.StdinNul);
    }
    {
        VelmoraService s;
        s.ReadsPassword = true;
        s.LoadConfiguration(program);
        ASSERT_TRUE(s.ConfigLoaded) << Narrow(s.ConfigError);
        EXPECT_EQ(Narrow(s.ServicePassword), kPassword);
        const std::string bytes = kvd::EncodeConfig(s.Record());
        EXPECT_EQ(bytes.find(Utf16(kPassword)), std::string::npos);
        EXPECT_EQ(bytes.find(kPassword), std::string::npos);
        s.ForgetPassword();
        EXPECT_TRUE(s.ServicePassword.empty());
    }

    const struct {
        std::string extra;
        const wchar_t* reason;
    } rejected[] = {
        {"<environment value=\"Kvd-Value-1\"/>", L"Element \"environment\" has no name"},
        {"<environment name=\"\" value=\"Kvd-Value-1\"/>", L"Element \"environment\" has no name"},
        {"<environment name=\"A=B\" value=\"Kvd-Value-1\"/>",
         L"Element \"environment\" names the variable \"A=B\", which holds \"=\"."},
        {"<servicepassword>Kvd-Value-1</servicepassword>",
         L"Element \"servicepassword\" is given without \"serviceaccount\"."},
        {"<serviceaccount>NT AUTHORITY\\LocalService</serviceaccount>"
         "<servicepassword>Kvd-Value-1</servicepassword>",
         L"takes no password"},
        {"<serviceaccount>kvdweb</serviceaccount><servicepassword>Kvd-Value-1</servicepassword>",
         L"Element \"serviceaccount\" (\"kvdweb\") is no account of the form"},
    };
    for (const auto& c : rejected) {
        ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, c.extra)));
        VelmoraService s;
        s.LoadConfiguration(program);
        EXPECT_FALSE(s.ConfigLoaded) << c.extra;
        EXPECT_NE(s.ConfigError.find(c.reason), std::wstring::npos)
            << c.extra << ": " << Narrow(s.ConfigError);
        EXPECT_EQ(s.ConfigError.find(L"Kvd-Value-1"), std::wstring::npos) << Narrow(s.ConfigError);
    }

    // Without the new elements: no variables, LocalSystem, the input pipe as before.
    ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, "")));
    VelmoraService s;
    s.LoadConfiguration(program);
    ASSERT_TRUE(s.ConfigLoaded) << Narrow(s.ConfigError);
    EXPECT_TRUE(s.Environment.empty());
    EXPECT_TRUE(s.ServiceAccount.empty());
    EXPECT_FALSE(s.PasswordGiven);
    EXPECT_FALSE(s.Extensions.StdinNul);
}

// How long restart waits for the stop: the Ctrl+C timeout, the stop timeout (30 seconds
// without one) and a margin for the wrapper's own end; the longest timeouts still fit.
TEST(AdminRules, RestartWaitsForTheStopTimeoutAndAMargin) {
    EXPECT_EQ(RestartStopWaitMs(0), 40000u);
    EXPECT_EQ(RestartStopWaitMs(5), 15000u);
    EXPECT_EQ(RestartStopWaitMs(600), 610000u);
    EXPECT_EQ(RestartStopWaitMs(4294967), 0xFFFFFFFEu);  // 4294977000 ms would not fit
    EXPECT_EQ(RestartStopWaitMs(0, 10), 50000u);
    EXPECT_EQ(RestartStopWaitMs(5, 10), 25000u);
    EXPECT_EQ(RestartStopWaitMs(4294967, 4294967), 0xFFFFFFFEu);
}
