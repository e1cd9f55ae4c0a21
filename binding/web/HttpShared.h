#pragma once
// What the public Http, HttpRequest, HttpResponse and Cache share: the conversions of their
// forwarders.
#include <Vantrel/DateTime.h>
#include <Vantrel/String.h>

#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "platform/time/SysTime.h"

namespace Vantrel::httpshared {

// The text a facade getter writes.
template <class Get> String textOf(Get get) {
    vantrel::XString out;
    get(out);
    return VtMarshal::XToString(&out);
}

// The text of a facade method that answers whether there was one; null when not.
template <class Get> String textOrNull(Get get) {
    vantrel::XString out;
    if (!get(out))
        return String();
    return VtMarshal::XToString(&out);
}

// The date of a facade method that answers whether there was one; DateTime() when not.
template <class Get> DateTime dateOf(Get get) {
    vantrel::platform::SystemTime st;
    if (!get(st))
        return DateTime();
    return VtMarshal::SystemTimeToDateTime(st);
}

inline vantrel::platform::SystemTime toSystemTime(const DateTime &dt) {
    vantrel::platform::SystemTime st;
    VtMarshal::DateTimeToSystemTime(dt, st);
    return st;
}

} // namespace Vantrel::httpshared
