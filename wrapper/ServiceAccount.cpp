// Which accounts a service can be installed with, and which of them take a password.
#include "ServiceAccount.h"

#include "ConsoleTexts.h"
#include "ascii_case.h"

namespace kvd {

namespace {

// Sorts account names into three kinds and refuses a password where the kind takes none. The
// loader trims the element's text with AccountName and passes the result to CheckServiceAccount;
// InstallService calls the check again to learn the kind, which decides what account and password
// the service manager gets. Only the spelling is judged, not whether the account exists.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

const wchar_t kVirtualPrefix[] = L"NT SERVICE\\";

}  // namespace

// Text of blanks alone becomes empty, which CheckServiceAccount treats like an absent element:
// LocalSystem.
std::wstring AccountName(const std::wstring& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool CheckServiceAccount(const std::wstring& account, bool passwordGiven, AccountKind& kind,
                         std::wstring& reason) {
    const std::wstring quoted = Quoted(account);
    if (account.empty() || EqualsAsciiNoCase(account, L"LocalSystem") ||
        EqualsAsciiNoCase(account, L".\\LocalSystem")) {
        kind = AccountKind::LocalSystem;
        if (passwordGiven) {
            reason = account.empty()
                         ? L"Element \"servicepassword\" is given without \"serviceaccount\"."
                         : L"Element \"servicepassword\" is given, but the account " + quoted +
                               L" takes no password.";
            return false;
        }
        return true;
    }
    const std::size_t prefix = sizeof kVirtualPrefix / sizeof kVirtualPrefix[0] - 1;
    if (EqualsAsciiNoCase(account, L"NT AUTHORITY\\LocalService") ||
        EqualsAsciiNoCase(account, L"NT AUTHORITY\\NetworkService") ||
        (account.size() > prefix && MatchesAsciiNoCaseAt(account, 0, kVirtualPrefix))) {
        kind = AccountKind::Builtin;
        if (passwordGiven) {
            reason = L"Element \"servicepassword\" is given, but the account " + quoted +
                     L" takes no password.";
            return false;
        }
        return true;
    }
    // DOMAIN\user (".\user" on this machine) or user@domain, each part non-empty.
    const std::size_t slash = account.find(L'\\');
    const std::size_t at = account.find(L'@');
    const bool domainForm = slash != std::wstring::npos && slash > 0 &&
                            slash + 1 < account.size() &&
                            account.find(L'\\', slash + 1) == std::wstring::npos;
    const bool principalForm = slash == std::wstring::npos && at != std::wstring::npos &&
                               at > 0 && at + 1 < account.size();
    if (!domainForm && !principalForm) {
        reason = L"Element \"serviceaccount\" (" + quoted +
                 L") is no account of the form .\\user, DOMAIN\\user or user@domain.";
        return false;
    }
    kind = AccountKind::User;
    return true;
}

}  // namespace kvd
