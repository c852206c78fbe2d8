// The framework's worker threads: an exception that leaves a thread procedure ends that
// thread with a code, not the process.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "KvdFramework.h"

namespace {
// The parameter picks the exception: a non-null pointer throws std::bad_alloc and null throws
// std::runtime_error, so one procedure serves two rows of the table below.
UINT __cdecl Throws(LPVOID what) {
    if (what) throw std::bad_alloc();
    throw std::runtime_error("a worker's fault");
}

UINT __cdecl Returns(LPVOID) { return 7; }
}  // namespace

TEST(FrameworkThread, AnExceptionEndsTheThreadWithACodeAndTheProcessGoesOn) {
    static int flag = 1;
    const struct {
        AFX_THREADPROC proc;
        LPVOID param;
        DWORD code;
    } cases[] = {{Throws, &flag, kThreadEndedByException},
                 {Throws, nullptr, kThreadEndedByException},
                 {Returns, nullptr, 7}};
    for (const auto& c : cases) {
        CWinThread* thread =
            AfxBeginThread(c.proc, c.param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(thread, nullptr);
        // The test owns the thread object: it reads the handle after the thread has ended and
        // deletes the object itself, so the object must not delete itself first. Starting
        // suspended lets the flag be cleared before the procedure can run.
        thread->m_bAutoDelete = FALSE;
        thread->ResumeThread();
        ASSERT_EQ(WaitForSingleObject(thread->m_hThread.get(), 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread->m_hThread.get(), &code));
        EXPECT_EQ(code, c.code);
        delete thread;
    }
}
