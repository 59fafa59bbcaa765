// Threads, events, waits and critical sections on the C++ standard library. Kernel objects
// sit in one handle table; a handle is a table key, so stale handles are refused.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

// Zero means no id yet; CreateThread's threads set theirs before the start routine runs, and any
// other thread gets one on its first GetCurrentThreadId.
thread_local DWORD t_threadId = 0;
// One sequence starting at 1 serves both the ids CreateThread hands out and those taken lazily.
std::atomic<DWORD> g_nextThreadId{1};

// Stores the code as the thread's last error; callers here use it for that alone and return their
// own failure value.
DWORD fail(DWORD code) {
    SetLastError(code);
    return code;
}

// Base of both kinds the handle table holds: WaitForSingleObject works on any entry through wait,
// and isThread lets the lookups tell the kinds apart.
class KernelObject {
public:
    virtual ~KernelObject() {}
    // Waits until signalled (true) or until the deadline passes (false).
    virtual bool wait(DWORD milliseconds) = 0;
    virtual bool isThread() const { return false; }
};

// Waits on cv under lock until ready () holds; INFINITE waits without a deadline.
template <typename Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds,
             Ready ready) {
    if (milliseconds == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // wait_until returns the predicate's value at the end, so a signal that lands right at the
    // deadline still counts as success.
    return cv.wait_until(lock, deadline, ready);
}

class Event : public KernelObject {
public:
    Event(bool manualReset, bool initialState) : m_manual(manualReset), m_set(initialState) {}

    bool wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!waitFor(m_cv, lock, milliseconds, [this] { return m_set; })) return false;
        // Auto-reset: the waiter that saw the signal clears it under the lock, so one waiter
        // passes per set.
        if (!m_manual) m_set = false;
        return true;
    }
    void set() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_set = true;
        }
        // Notifying after the unlock lets the woken waiter take the mutex at once; manual-reset
        // wakes all waiters since all may pass, auto-reset wakes one since only one can.
        if (m_manual)
            m_cv.notify_all();
        else
            m_cv.notify_one();
    }
    void reset() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_set = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
};

class Thread : public KernelObject {
public:
    explicit Thread(DWORD id) : m_id(id) {}

    bool wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        return waitFor(m_cv, lock, milliseconds, [this] { return m_done; });
    }
    bool isThread() const override { return true; }

    void finish(DWORD exitCode) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_exitCode = exitCode;
            m_done = true;
        }
        m_cv.notify_all();
    }
    DWORD exitCode() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Until finish runs, the exit code reads as STILL_ACTIVE, and GetExitCodeThread passes
        // that on.
        return m_done ? m_exitCode : STILL_ACTIVE;
    }

    const DWORD m_id;
    // Atomic because the priority calls touch it without the object's mutex; the value is only
    // stored and returned.
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    DWORD m_exitCode = 0;
};

// The handle table and the names of named events.
struct HandleTable {
    std::mutex mutex;
    uintptr_t next = 0x1000;
    // Handles map to shared owners, so an object lives while any handle or a call in progress
    // holds it.
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Weak references only: once every holder of a named event is gone, the name finds nothing and
    // the next CreateEventA with it makes a new event.
    std::map<std::string, std::weak_ptr<Event>> namedEvents;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // never destroyed: threads may outlive main
    return *t;
}

// The caller must hold t.mutex. Keys start at 0x1000, step by 4 and are not handed out again, so a
// closed handle's key later finds nothing.
HANDLE insertLocked(HandleTable& t, std::shared_ptr<KernelObject> object) {
    uintptr_t key = t.next;
    t.next += 4;
    t.objects.emplace(key, std::move(object));
    return (HANDLE)key;
}

std::shared_ptr<KernelObject> lookup(HANDLE handle) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.objects.find((uintptr_t)handle);
    if (it == t.objects.end()) return nullptr;
    return it->second;
}

std::shared_ptr<Event> lookupEvent(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookup(handle);
    // Only Event and Thread objects enter the table, so anything that is not a thread is cast to
    // Event.
    if (!object || object->isThread()) return nullptr;
    return std::static_pointer_cast<Event>(object);
}

std::shared_ptr<Thread> lookupThread(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookup(handle);
    if (!object || !object->isThread()) return nullptr;
    return std::static_pointer_cast<Thread>(object);
}

bool validPriority(int p) {
    return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL ||
           (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST);
}

}  // namespace

extern "C" {

BOOL CloseHandle(HANDLE object) {
    // Declared before the guard so it is destroyed after the unlock: if this was the last owner,
    // the object's destructor runs without the table lock.
    std::shared_ptr<KernelObject> closed;  // released after the table lock
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.objects.find((uintptr_t)object);
    if (it == t.objects.end()) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    closed = std::move(it->second);
    t.objects.erase(it);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    std::shared_ptr<KernelObject> o = lookup(object);
    if (!o) {
        fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A handle closed during the wait does not end it, since o keeps the object alive.
    return o->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (name && *name) {
        auto it = t.namedEvents.find(name);
        if (it != t.namedEvents.end()) {
            // An expired entry falls through and is replaced below. A live one gets a fresh handle
            // to the same event, and manualReset and initialState are then ignored.
            if (std::shared_ptr<Event> existing = it->second.lock()) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return insertLocked(t, existing);
            }
        }
    }
    std::shared_ptr<Event> event = std::make_shared<Event>(manualReset != 0, initialState != 0);
    if (name && *name) t.namedEvents[name] = event;
    // Cleared so a caller that checks GetLastError for ERROR_ALREADY_EXISTS sees a new event.
    SetLastError(0);
    return insertLocked(t, event);
}

BOOL SetEvent(HANDLE event) {
    std::shared_ptr<Event> e = lookupEvent(event);
    if (!e) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    std::shared_ptr<Event> e = lookupEvent(event);
    if (!e) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->reset();
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (creationFlags & CREATE_SUSPENDED) {
        fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Any flag besides STACK_SIZE_PARAM_IS_A_RESERVATION is refused; the stack size argument
    // itself is not used.
    if (creationFlags & ~(DWORD)STACK_SIZE_PARAM_IS_A_RESERVATION) {
        fail(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    DWORD id = g_nextThreadId++;
    std::shared_ptr<Thread> thread = std::make_shared<Thread>(id);
    try {
        // The lambda holds its own reference to the Thread, so finish can run after every handle
        // is closed; the thread is detached and never joined.
        std::thread([thread, start, parameter] {
            t_threadId = thread->m_id;
            SetLastError(0);
            thread->finish(start(parameter));
        }).detach();
    } catch (const std::system_error&) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The thread may already have run, or finished, before its handle is inserted; waits still
    // work since finish records the state in the object.
    if (threadId) *threadId = id;
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    return insertLocked(t, thread);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    std::shared_ptr<Thread> th = lookupThread(thread);
    if (!th) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = th->exitCode();
    return TRUE;
}

DWORD GetCurrentThreadId(void) {
    if (t_threadId == 0) t_threadId = g_nextThreadId++;
    return t_threadId;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    std::shared_ptr<Thread> th = lookupThread(thread);
    if (!th) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!validPriority(priority)) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    th->m_priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    std::shared_ptr<Thread> th = lookupThread(thread);
    if (!th) {
        fail(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return th->m_priority;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    // A recursive mutex, so the owning thread may enter again; each enter needs a matching leave.
    if (section) section->lock = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    if (!section) return;
    delete (std::recursive_mutex*)section->lock;
    // With lock null, later enter, try and leave calls on this section do nothing.
    section->lock = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    if (section && section->lock) ((std::recursive_mutex*)section->lock)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    if (!section || !section->lock) return FALSE;
    return ((std::recursive_mutex*)section->lock)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (section && section->lock) ((std::recursive_mutex*)section->lock)->unlock();
}

}  // extern "C"
