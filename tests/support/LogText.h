#pragma once
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"

#include <string>

namespace vantrel::test {

// The whole log as indented text, for checks on what an operation logged: of a LogBase, or of
// a facade (which answers getTextLog from its own log).
template <class Log> std::string logText(Log &log) {
    StringBuffer text;
    log.getTextLog(text);
    return std::string(text.getString(), text.getSize());
}

} // namespace vantrel::test
