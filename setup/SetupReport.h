// What a run did: the outcome of every step, in order, for the exit code, and the setup
// log that tells an administrator the same, one line per step with its time.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "StepOutcome.h"
#include "win/unique_handle.h"

class CSetupReport {
public:
    // Starts the setup log at logPath (UTF-8, CR LF); an empty path writes none. 0, or the
    // Windows code of why the log could not be made (the run then writes none).
    DWORD Open(const std::wstring& logPath);
    void Record(int step, const StepResult& result);
    // A failed attempt that is tried again: logged, but not the run's outcome.
    void RecordRetried(int step, const StepResult& result);
    // A failure that belongs to no step: its code becomes the run's, text goes to the log.
    void RecordFailure(unsigned long code, const std::wstring& text);
    // The last lines: the exit code, and whether a restart is needed.
    void Close();
    // Where the setup log is being written; empty when none is.
    const std::wstring& Path() const { return m_path; }
    // A line of its own (the prompt's answer, the end of the run).
    void Note(const std::wstring& text);

    unsigned long ExitCode() const { return SetupExitCode(m_records); }
    const std::vector<StepRecord>& Records() const { return m_records; }

private:
    void Write(const std::wstring& line);

    std::vector<StepRecord> m_records;
    kvd::FileHandle m_log;
    std::wstring m_path;
};

// Makes the missing folders of a log file named with /LOG and checks that the file can be
// written (a file made only for the check is removed again). 0 or the Windows code.
DWORD PrepareLogFile(const std::wstring& logFile);

// The setup log beside the installer logs: the log file's name with the suffix "_SETUP";
// empty when no installer log is asked for.
std::wstring SetupLogPath(bool log, const std::wstring& logFile);
