#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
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
// The class lock is recursive: a handler runs inside an operation that may hold it and may
// itself switch or destroy another object of the class. Look-ups do not take it, so the events
// of one thread never wait for another thread's locked operation; the table itself has a
// reader-writer lock held only for the moment of each access.
template <class T> class EventTable {
public:
    std::recursive_mutex &lock() noexcept { return m_lock; }

    // Adds the object under its id; an id already present keeps one entry.
    void add(int32_t id, T *object) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        std::unique_lock<std::shared_mutex> write(m_tableLock);
        m_objects[id] = object;
    }

    void remove(int32_t id) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        std::unique_lock<std::shared_mutex> write(m_tableLock);
        m_objects.erase(id);
    }

    // What an object's EnableEvents does: under the class lock, its entry added (`on`) or
    // removed and its flag set.
    void enable(int32_t id, T *object, bool on, bool &enabled) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (on)
            add(id, object);
        else
            remove(id);
        enabled = on;
    }

    // The object registered under the id, or null.
    T *lookup(int32_t id) {
        std::shared_lock<std::shared_mutex> read(m_tableLock);
        const auto it = m_objects.find(id);
        return it != m_objects.end() ? it->second : nullptr;
    }

    std::size_t size() {
        std::shared_lock<std::shared_mutex> read(m_tableLock);
        return m_objects.size();
    }

private:
    std::recursive_mutex m_lock;
    std::shared_mutex m_tableLock;
    std::unordered_map<int32_t, T *> m_objects;
};

// Runs a facade operation with a `Bridge` sink for the object's events when they are on (null
// when off). A handler's exception, kept by the bridge, is rethrown once the operation has
// returned and its result is held by the caller's owner, so an object the facade made is freed
// on the way out.
template <class Bridge, class Operation>
auto withEventBridge(bool on, int32_t id, Operation &&operation) -> decltype(operation(nullptr)) {
    if (!on)
        return operation(nullptr);
    Bridge bridge(id);
    auto result = operation(&bridge);
    bridge.rethrowHandlerException();
    return result;
}

} // namespace Vantrel
