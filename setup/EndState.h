// What a run that ends early leaves the machine with, told from what detection found and
// what the steps did: the same sentences for the setup log's last lines and the failure
// box. No Windows header, so every case can be checked without a machine.
#pragma once

#include <string>
#include <vector>

#include "PromptText.h"
#include "StepOutcome.h"

struct EndStateFacts {
    DetectionFlags found;
    std::wstring darvello10Version;
    std::wstring mySqlVersion;
    // What the run did, in order (a step that did its job, or found nothing to do, is done).
    std::vector<StepRecord> records;
    // Where the saved secret file is; empty when none was saved.
    std::wstring savedSecret;
    // Unattended, the product step installs the package and waits; otherwise it only
    // starts the wizard, whose outcome the run does not see.
    bool unattended = false;
    // An unfinished upgrade is on record: the next run finishes it.
    bool upgradeRecorded = false;
    // This run finishes an upgrade on record: an earlier run removed 1.0 (of this version)
    // and, when earlierMySqlVersion is not empty and the server is not found now, MySQL.
    bool finishing = false;
    std::wstring earlierMySqlVersion;
};

// One sentence per line, without a full stop: 1.0 (installed or not, and its services),
// the MySQL server, 1.5, the product, the saved secret; the last line, "next: ...", says
// what to do.
std::vector<std::wstring> EndStateLines(const EndStateFacts& facts);
// The same for a message box: "What the machine is left with:" and the lines as sentences.
std::wstring EndStateText(const EndStateFacts& facts);

// The steps that did their job, in order, as the record of an upgrade keeps them: "0 2 3".
std::wstring StepsDoneText(const std::vector<StepRecord>& records);
