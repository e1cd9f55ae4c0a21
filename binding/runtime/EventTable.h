#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Vantrel {

// The event ids of the public classes with events. Ids start at 1 and are never reused.
class EventIdCounter {
public:
    int32_t next() noexcept { return m_last.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    std::atomic<int32_t> m_last{0};
};

// The counter that Zip and Ftp2 share; every other class with events keeps one of its own.
EventIdCounter &sharedZipFtpIds();

// The public objects of one class whose events are on, by event id, and the class lock. A
// native event sink holds only the id of the object that started the operation and finds the
// object here; an id that is not in the table means no event.
//
// The lock is recursive: a handler runs inside an operation that may hold it and may itself
// make, switch or destroy another object of the class.
template <class T> class EventTable {
public:
    std::recursive_mutex &lock() noexcept { return m_lock; }

    // Adds the object under its id; an id already present keeps one entry.
    void add(int32_t id, T *object) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_objects[id] = object;
    }

    void remove(int32_t id) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_objects.erase(id);
    }

    // The object registered under the id, or null.
    T *lookup(int32_t id) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        const auto it = m_objects.find(id);
        return it != m_objects.end() ? it->second : nullptr;
    }

    std::size_t size() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_objects.size();
    }

private:
    std::recursive_mutex m_lock;
    std::unordered_map<int32_t, T *> m_objects;
};

} // namespace Vantrel
