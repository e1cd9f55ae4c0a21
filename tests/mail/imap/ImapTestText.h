#pragma once
// The texts the IMAP tests compare: a StringBuffer's bytes (NUL included) and the lines of an
// answer joined as they came over the wire.
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

#include <string>

namespace vantrel::test {

inline std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

inline std::string joined(const ExtPtrArray &lines) {
    std::string s;
    for (int i = 0; i < lines.getSize(); ++i)
        s += str(*lines.elementAtT<StringBuffer>(i));
    return s;
}

} // namespace vantrel::test
