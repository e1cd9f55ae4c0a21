#pragma once
#include <Vantrel/Export.h>
#include <memory>

namespace Vantrel {

/// The one field of a public class: the pointer to its native object, which it owns.
///
/// The native object is deleted once, through its virtual destructor, when the holder goes or
/// release() is called; a null pointer is never dereferenced here. Holders are neither copied
/// nor moved, so a public object keeps its native object from construction to destruction.
/// Applications do not use it directly.
///
/// The public class declares the native type only; its constructors and destructor are defined
/// where that type is complete, and so is every use of the holder's deleting members.
template <class T> class FacadePtr {
public:
    /// Holds nothing.
    FacadePtr() noexcept = default;
    /// Takes ownership of `native` (may be null).
    explicit FacadePtr(T *native) noexcept : m_native(native) {}
    /// Deletes the native object, as release() does.
    ~FacadePtr() { release(); }
    FacadePtr(const FacadePtr &) = delete;
    FacadePtr &operator=(const FacadePtr &) = delete;

    /// The native object, still owned by the holder; null when there is none.
    T *get() const noexcept { return m_native; }
    /// The native object; the holder must not be empty.
    T &operator*() const noexcept { return *m_native; }
    /// Member access to the native object; the holder must not be empty.
    T *operator->() const noexcept { return m_native; }

    /// Deletes the native object; a second call does nothing.
    void release() noexcept {
        static_assert(sizeof(T) > 0, "the native type must be complete where it is deleted");
        T *native = m_native;
        m_native = nullptr;
        delete native;
    }

private:
    T *m_native = nullptr;
};

} // namespace Vantrel
