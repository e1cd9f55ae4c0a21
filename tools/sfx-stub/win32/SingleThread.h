// Included before every source of the stub. The Win32 thread model of Debian's MinGW-w64
// compiler has no std::mutex; the stub runs on one thread, so the locks the library's sources
// take are empty ones there.
#pragma once
#include <mutex>

#if !defined(_GLIBCXX_HAS_GTHREADS)
namespace std {
class mutex {
public:
    constexpr mutex() noexcept = default;
    mutex(const mutex &) = delete;
    mutex &operator=(const mutex &) = delete;
    void lock() {}
    bool try_lock() { return true; }
    void unlock() {}
};
class recursive_mutex : public mutex {};
} // namespace std
#endif
