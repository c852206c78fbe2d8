// Whole runs of the bootstrapper against an older installation built for real: packages
// installed with msiexec, services made from copies of the service wrapper.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "slow_service.h"
#include "testkit.h"

namespace upgraderun {

extern const wchar_t kD10Code[];
extern const wchar_t kMySqlCode[];
extern const wchar_t kD15Code[];
extern const wchar_t kWizardCode[];
extern const wchar_t kStandInKey[];
extern const wchar_t kMsxmlStandInKey[];
extern const wchar_t kSecretFile[];

// Installs a fixture package (upgrade_d10_104, upgrade_mysql, ...) quietly.
void InstallPackage(const wchar_t* fixture);
bool PackageInstalled(const std::wstring& productCode, testkit::View view);

// FOLDER\BASE.exe, a copy of the wrapper, serving SERVICE with kvd_test_server ("serve
// BASE", stopped by "signal BASE", or by stopArgument when given), logs in FOLDER\logs;
// installed and started.
void MakeWrappedService(const std::wstring& folder, const std::wstring& base,
                        const std::wstring& service, const std::wstring& stopArgument = L"");
// What the test server wrote through that wrapper.
std::string ServerOutput(const std::wstring& folder, const std::wstring& base);

void WriteSecretFile(const std::string& content);
std::wstring TempDir();  // with its trailing backslash
// TEMP\VelmoraLog\, where a run with the default log path writes its logs.
std::wstring LogFolder();
bool FolderIsEmpty(const std::wstring& folder);

struct ShownBox {
    std::wstring text;
    bool ownedByDialog = false;  // owned by the progress dialog
    std::vector<int> buttons;    // the ids of its buttons (IDOK, IDRETRY, ...), in id order
};
struct SetupRun {
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    // The confirmation prompt, or the question of a run that finishes an upgrade: answered.
    bool promptSeen = false;
    std::wstring promptText;
    // Every other message box, in order; each got the next of the answers given, else OK.
    std::vector<ShownBox> otherBoxes;
};
// Runs the bootstrapper with args and answers its prompt (if any) with answer, and its
// other boxes in turn with boxAnswers (IDRETRY, IDCANCEL, ...; OK past their end);
// beforeAnswer, when given, is called with each such box's index before it is answered.
SetupRun RunSetup(const std::wstring& args, int answer, DWORD timeoutMs,
                  const std::vector<int>& boxAnswers = {},
                  const std::function<void(size_t)>& beforeAnswer = {});
struct QuietRun {
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    std::wstring window;  // class and title of a window of the process, if one appeared
};
// Runs the bootstrapper unattended (args should hold /QUIET) and watches, every 20 ms until
// it ends, for any visible top-level window of it and for any dialog of it, shown or not.
QuietRun RunQuietSetup(const std::wstring& args, DWORD timeoutMs);
// The setup log of a run with the default log path; empty when there is none.
std::string SetupLog();
// Expects line in log at from or later; returns where it is (from when it is not there).
size_t ExpectLogLine(const std::string& log, const std::string& line, size_t from = 0);

// The typical machine as it was before a run that must not have changed it: every old
// service running (but the one named stuck, which is left as it is), both old packages
// installed, the old folder with its secret, the product not installed.
void ExpectOldInstallationUntouched(const std::wstring& stuck = L"");

// A program of the same user in the bootstrapper's way (upgrade_interferer.exe with args,
// started in folder cwd when given), in the way once the object is made; ended, by its own
// handle, when the object goes.
class Interferer {
public:
    explicit Interferer(const std::wstring& args, const std::wstring& cwd = L"");
    ~Interferer();
    Interferer(const Interferer&) = delete;
    Interferer& operator=(const Interferer&) = delete;
    bool InTheWay() const { return inTheWay_; }

private:
    kvd::ProcessHandles p_;
    bool inTheWay_ = false;
};

// The environment's TEMP and TMP of the programs started from here, for as long as the
// object lives.
class TempOverride {
public:
    explicit TempOverride(const std::wstring& folder);
    ~TempOverride();

private:
    std::wstring temp_, tmp_;
};

// The prefix's 32-bit msiexec (the one the bootstrapper runs) replaced, for as long as the
// object lives, by upgrade_msiexec_standin.exe with these rules: lines "TIMES CODE TEXT",
// a command line holding TEXT ends with CODE, TIMES more times (0: always); every other one
// runs the real msiexec. Only in a prefix of the test's own.
class MsiexecStandIn {
public:
    explicit MsiexecStandIn(const std::string& rules);
    ~MsiexecStandIn();
    MsiexecStandIn(const MsiexecStandIn&) = delete;
    MsiexecStandIn& operator=(const MsiexecStandIn&) = delete;
    bool InPlace() const { return inPlace_; }
    // Replaces the rules (for the next run of a machine whose cause has gone).
    void SetRules(const std::string& rules) const;
    // Each command line it was given, after the code it chose ("real" when passed on).
    std::string Calls() const;

private:
    bool inPlace_ = false;
};

// Entries of folder whose names begin with prefix.
std::vector<std::wstring> EntriesStartingWith(const std::wstring& folder,
                                              const std::wstring& prefix);

// The record of an unfinished upgrade, under HKEY_LOCAL_MACHINE in the 64-bit view.
extern const wchar_t kUpgradeRecordKey[];
bool UpgradeRecorded();
std::wstring UpgradeRecordValue(const wchar_t* name);

// Waits until the stand-in product package was installed by the wizard's msiexec.
bool WaitForWizardInstall(DWORD timeoutMs);
std::wstring StandInValue(const wchar_t* name);

}  // namespace upgraderun
