#pragma once
#include <memory>

namespace Vantrel {

// The library's own way to the native object behind a public object. Every public class
// befriends it and keeps private the members that take or give a native type: the adopting
// constructor and native().
struct NativeAccess {
    // The native object the public object owns; null for a null public object.
    template <class Public> static auto *native(Public *object) noexcept {
        return object ? object->native() : nullptr;
    }
    template <class Public> static auto *native(Public &object) noexcept { return object.native(); }

    // A new public object that owns the native one (made by another public class's facade);
    // null stays null.
    template <class Public, class Native> static std::unique_ptr<Public> adopt(Native *native) {
        if (!native)
            return nullptr;
        return std::unique_ptr<Public>(new Public(native));
    }
};

// A method result that is another public object: null stays null, a new native object is
// wrapped in a new public object, which owns it from then on.
template <class Public, class Native> std::unique_ptr<Public> adoptResult(Native *native) {
    return NativeAccess::adopt<Public>(native);
}

} // namespace Vantrel
