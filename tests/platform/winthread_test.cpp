/*
 * Exercises the layer's events, threads and critical sections. Worker threads and the test share a
 * Hold or a Counter on the test's stack. The worker signals started, the test checks the running
 * thread, then releases it through go and reads its exit code, so every check happens at a known
 * point without sleeps. Exit codes carry results back, as with tryEnter's 1 or 0.
 */
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Shared by a test and one worker: go releases the worker, started is the worker's signal back,
// and value becomes its exit code.
struct Hold {
    HANDLE go;
    HANDLE started;
    int value;
};

DWORD WINAPI waitThenReturn(LPVOID parameter) {
    Hold* h = (Hold*)parameter;
    // Signals first, so the test knows the thread is running, then blocks until released. The
    // value returned becomes the thread's exit code.
    SetEvent(h->started);
    WaitForSingleObject(h->go, INFINITE);
    return (DWORD)h->value;
}

// Waits for go, then sets started; touches nothing of the caller afterwards.
DWORD WINAPI signalWhenReleased(LPVOID parameter) {
    Hold* h = (Hold*)parameter;
    // The handle is copied out before waiting, so nothing in the caller's Hold is read once go is
    // set.
    HANDLE done = h->started;
    WaitForSingleObject(h->go, INFINITE);
    SetEvent(done);
    return 0;
}

struct Counter {
    CRITICAL_SECTION section;
    int count;
};

DWORD WINAPI countUnderLock(LPVOID parameter) {
    Counter* c = (Counter*)parameter;
    // Each of two threads adds 10000 while holding the section twice. Only mutual exclusion
    // together with a correct recursion count gives 20000.
    for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&c->section);
        EnterCriticalSection(&c->section);  // recursive
        ++c->count;
        LeaveCriticalSection(&c->section);
        LeaveCriticalSection(&c->section);
    }
    return 0;
}

DWORD WINAPI tryEnter(LPVOID parameter) {
    // The result travels back as the exit code: 1 if the section was entered, 0 if not.
    return TryEnterCriticalSection((LPCRITICAL_SECTION)parameter) ? 1 : 0;
}

}  // namespace

TEST(WinThread, AutoResetEventEndsOneWait) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // An auto-reset event is cleared by the wait that takes it.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // reset by the wait
    // It is still unset after 20 ms, because nothing sets it again by itself.
    EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
}

TEST(WinThread, ManualResetEventStaysSetUntilReset) {
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(WinThread, NamedEventIsSharedWithinTheProcess) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "TrvTestShared");
    EXPECT_EQ(GetLastError(), 0u);
    // Creating with an existing name returns a second handle to the same event. The manual-reset
    // and initially-set arguments given here are ignored.
    HANDLE b = CreateEventA(nullptr, TRUE, TRUE, "TrvTestShared");
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    ASSERT_NE(a, b);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // the first event's state, not set
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
    // Once every handle is closed, the name is free and a fresh event is made.
    HANDLE c = CreateEventA(nullptr, FALSE, FALSE, "TrvTestShared");  // all closed: a new one
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(c);
}

TEST(WinThread, ThreadRunsAndItsHandleIsSignalledAtTheEnd) {
    Hold h{CreateEventA(nullptr, FALSE, FALSE, nullptr),
           CreateEventA(nullptr, FALSE, FALSE, nullptr), 42};
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, waitThenReturn, &h, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The thread has signalled started and is blocked on go, so it is certainly running for the
    // checks below.
    ASSERT_EQ(WaitForSingleObject(h.started, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
    SetEvent(h.go);
    // Releasing it lets it return 42, which becomes its exit code.
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(t);
    CloseHandle(h.go);
    CloseHandle(h.started);
}

TEST(WinThread, InvalidHandlesAndArgumentsAreRefused) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // Closing twice fails, and the same stale handle is then refused by the calls that follow.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_FALSE(SetEvent(nullptr));
    // An arbitrary pointer value is not a handle either.
    EXPECT_EQ(WaitForSingleObject((HANDLE)0x12345678, 0), WAIT_FAILED);

    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(SetThreadPriority(ev, THREAD_PRIORITY_NORMAL));  // not a thread
    EXPECT_EQ(GetThreadPriority(ev), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(ev);

    // go starts set, so the one thread that is created runs straight through and ends.
    Hold h{CreateEventA(nullptr, FALSE, TRUE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr),
           0};
    // Suspended creation is refused with ERROR_NOT_SUPPORTED, and a null start routine is refused
    // as well.
    EXPECT_EQ(CreateThread(nullptr, 0, waitThenReturn, &h, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &h, 0, nullptr), nullptr);
    HANDLE t = CreateThread(nullptr, 0, waitThenReturn, &h, 0, nullptr);
    // 7 is not a priority level, so the call fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(SetThreadPriority(t, 7));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(h.go);
    CloseHandle(h.started);
}

TEST(WinThread, ClosingAThreadHandleLeavesTheThreadRunning) {
    Hold h{CreateEventA(nullptr, FALSE, FALSE, nullptr),
           CreateEventA(nullptr, FALSE, FALSE, nullptr), 0};
    HANDLE t = CreateThread(nullptr, 0, signalWhenReleased, &h, 0, nullptr);
    // Closing the only handle at once must not end the thread: it still waits for go and then
    // signals started.
    EXPECT_TRUE(CloseHandle(t));
    SetEvent(h.go);
    EXPECT_EQ(WaitForSingleObject(h.started, 5000), WAIT_OBJECT_0);  // set as its last act
    CloseHandle(h.go);
    CloseHandle(h.started);
}

TEST(WinThread, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    Counter c;
    InitializeCriticalSection(&c.section);
    c.count = 0;
    HANDLE a = CreateThread(nullptr, 0, countUnderLock, &c, 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, countUnderLock, &c, 0, nullptr);
    WaitForSingleObject(a, INFINITE);
    WaitForSingleObject(b, INFINITE);
    // Both threads have been joined, so the count is 2 × 10000.
    EXPECT_EQ(c.count, 20000);

    EnterCriticalSection(&c.section);
    EXPECT_TRUE(TryEnterCriticalSection(&c.section));  // the owner may enter again
    HANDLE t = CreateThread(nullptr, 0, tryEnter, &c.section, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    // Starts at 9 so that an exit code which was never read would show.
    DWORD entered = 9;
    GetExitCodeThread(t, &entered);
    // The other thread cannot enter while this thread owns the section.
    EXPECT_EQ(entered, 0u);
    // Two leaves match the Enter and the TryEnter before the section is deleted.
    LeaveCriticalSection(&c.section);
    LeaveCriticalSection(&c.section);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(t);
    DeleteCriticalSection(&c.section);
}
