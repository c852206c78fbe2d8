// A job object that holds a process and everything it starts, and ends them all when
// it is closed or terminated, also when the wrapper itself dies.
#pragma once

#include <windows.h>

#include "win/unique_handle.h"

class ProcessTree {
public:
    // Creates the job; false (with GetLastError) when the system refuses it.
    bool Create();
    HANDLE Job() const { return Job_.get(); }
    explicit operator bool() const { return bool(Job_); }
    // Ends every process in the job with exitCode; false when there is no job.
    bool Terminate(UINT exitCode);
    // Closing the job ends whatever still runs in it.
    void Close() { Job_.reset(); }

private:
    kvd::Handle Job_;
};
