// Worker threads.
#include "KvdFramework.h"

#include <process.h>

unsigned __stdcall CWinThread::ThreadStart(void* self) {
    CWinThread* thread = static_cast<CWinThread*>(self);
    // An exception that left the procedure would end the whole process here: the thread
    // ends with a code instead, which its owner can read.
    UINT result = kThreadEndedByException;
    try {
        result = thread->m_pfnThreadProc(thread->m_pThreadParams);
    } catch (...) {
    }
    if (thread->m_bAutoDelete) delete thread;
    return result;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    CWinThread* thread = new CWinThread(pfnThreadProc, pParam);
    // Always created suspended, so the object is complete before the thread can see it.
    unsigned id = 0;
    const uintptr_t h = _beginthreadex(lpSecurityAttrs, nStackSize, CWinThread::ThreadStart, thread,
                                       CREATE_SUSPENDED, &id);
    if (h == 0) {
        delete thread;
        return nullptr;
    }
    thread->m_hThread.reset(reinterpret_cast<HANDLE>(h));
    thread->m_nThreadID = id;
    ::SetThreadPriority(thread->m_hThread.get(), nPriority);
    // A caller that passes CREATE_SUSPENDED must resume the thread itself; the procedure does not
    // run before that.
    if (!(dwCreateFlags & CREATE_SUSPENDED)) thread->ResumeThread();
    return thread;
}
