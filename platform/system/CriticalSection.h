#pragma once
#include <mutex>

namespace vantrel::platform {

// A lock with the semantics of a Win32 critical section: the owning thread may enter again.
class CriticalSection {
public:
    void enter() { m_mutex.lock(); }
    void leave() { m_mutex.unlock(); }

    // Holds the section for the lifetime of the guard.
    class Guard {
    public:
        explicit Guard(CriticalSection &cs) : m_cs(cs) { m_cs.enter(); }
        ~Guard() { m_cs.leave(); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        CriticalSection &m_cs;
    };

private:
    std::recursive_mutex m_mutex;
};

} // namespace vantrel::platform
