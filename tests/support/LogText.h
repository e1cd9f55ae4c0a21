#pragma once
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"

#include <string>
#include <vector>

namespace vantrel::test {

// The whole log as indented text, for checks on what an operation logged: of a LogBase, or of
// a facade (which answers getTextLog from its own log).
template <class Log> std::string logText(Log &log) {
    StringBuffer text;
    log.getTextLog(text);
    return std::string(text.getString(), text.getSize());
}

// True when every part occurs in `text`, each after the one before it.
inline bool appearsInOrder(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const auto &part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
        at += part.size();
    }
    return true;
}

} // namespace vantrel::test
