// The account a service is installed to run as, from serviceaccount and servicepassword.
// Plain rules, no Windows calls.
#pragma once

#include <string>

namespace kvd {

enum class AccountKind {
    LocalSystem,  // no serviceaccount (or "LocalSystem"): the service manager's default
    Builtin,      // NT AUTHORITY\LocalService, NT AUTHORITY\NetworkService, NT SERVICE\<name>
    User,         // .\user, DOMAIN\user or user@domain; takes the password
};

// The account text as it is used: blanks around it taken off.
std::wstring AccountName(const std::wstring& text);

// Checks the account (as AccountName gives it; empty when serviceaccount is absent) and
// whether a servicepassword is given. False with the reason, which never holds the password.
bool CheckServiceAccount(const std::wstring& account, bool passwordGiven, AccountKind& kind,
                         std::wstring& reason);

}  // namespace kvd
