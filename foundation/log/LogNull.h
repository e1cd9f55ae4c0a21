/*
 * Gives code that takes a LogBase a sink that keeps nothing, so that it can log without first
 * testing whether a log was supplied. Calls with a result answer true, and the three getters leave
 * the caller's buffer as it was, old contents included.
 */
#pragma once
#include "foundation/log/LogBase.h"

namespace vantrel {

// A log that discards everything, for routines whose caller does not listen.
class LogNull : public LogBase {
public:
    void getXmlLog(StringBuffer &) override {}
    void getHtmlLog(StringBuffer &) override {}
    void getTextLog(StringBuffer &) override {}
    bool logError(const char *) override { return true; }
    bool logInfo(const char *) override { return true; }
    bool logRaw(const char *) override { return true; }
    bool clearLog() override { return true; }
    bool enterContext(const char *, bool = true) override { return true; }
    bool leaveContext() override { return true; }
    bool logData(const char *, const char *) override { return true; }
    bool logDataInt(const char *, int) override { return true; }
    void logTickCount(const char *) override {}
    bool saveXmlLog(const char *) override { return true; }
};

} // namespace vantrel
