#pragma once
#include "Logger.h"
#include "StringBuffer.h"

#include <string>

namespace vantrel::test {

// The whole log as indented text, for checks on what an operation logged.
inline std::string logText(LogBase &log) {
    StringBuffer text;
    log.getTextLog(text);
    return std::string(text.getString(), text.getSize());
}

} // namespace vantrel::test
