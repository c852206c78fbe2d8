// A job object that ends a whole process tree.
#include "runtime/ProcessTree.h"

bool ProcessTree::Create() {
    kvd::Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Windows ends the processes still in the job when its last handle closes, even if Terminate
    // was never called.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        return false;
    // Stored only once the limit is set, so a failed Create leaves Job_ unchanged.
    Job_ = std::move(job);
    return true;
}

bool ProcessTree::Terminate(UINT exitCode) {
    // Without a job there is nothing to end.
    if (!Job_) return false;
    return TerminateJobObject(Job_.get(), exitCode) != FALSE;
}
