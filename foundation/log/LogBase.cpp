/*
 * Supplies the log's default behaviour: the virtual bodies discard their input and the bool ones
 * report success, so a subclass overrides just the calls it wants to handle. logTimestamp is the
 * exception, since it formats the time and hands it to the virtual logData, where a subclass
 * receives it like other named values.
 */
#include "foundation/log/LogBase.h"
#include "platform/time/SysTime.h"

#include <cstdio>

namespace vantrel {

LogBase::~LogBase() = default;

void LogBase::getXmlLog(StringBuffer &) {}
void LogBase::getHtmlLog(StringBuffer &) {}
void LogBase::getTextLog(StringBuffer &) {}
bool LogBase::logError(const char *) {
    return true;
}
bool LogBase::logInfo(const char *) {
    return true;
}
bool LogBase::logRaw(const char *) {
    return true;
}
bool LogBase::clearLog() {
    return true;
}
bool LogBase::enterContext(const char *, bool) {
    return true;
}
bool LogBase::leaveContext() {
    return true;
}
bool LogBase::logData(const char *, const char *) {
    return true;
}
bool LogBase::logDataInt(const char *, int) {
    return true;
}
void LogBase::logTickCount(const char *) {}
bool LogBase::saveXmlLog(const char *) {
    return true;
}

void LogBase::logTimestamp(int n) {
    platform::SystemTime t;
    platform::getSystemTime(t);
    char name[40];
    char value[40];
    std::snprintf(name, sizeof name, "Timestamp-%d", n);
    // Hour 9, minute 5, second 7 and 42 milliseconds give "9:05:07.042".
    std::snprintf(value, sizeof value, "%d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
    logData(name, value);
}

} // namespace vantrel
