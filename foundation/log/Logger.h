#pragma once
#include "foundation/log/ErrorLog.h"
#include "foundation/log/LogBase.h"
#include "platform/system/CriticalSection.h"

namespace vantrel {

// The log of a facade: the log tree, with every operation under the logger's own lock so
// that one thread may write the log while another reads it.
class Logger : public LogBase {
public:
    Logger() = default;
    ~Logger() override;

    void getXmlLog(StringBuffer &out) override;
    void getHtmlLog(StringBuffer &out) override;
    void getTextLog(StringBuffer &out) override;
    bool logError(const char *text) override;
    bool logInfo(const char *text) override;
    bool logRaw(const char *text) override;
    bool clearLog() override;
    bool enterContext(const char *tag, bool flag = true) override;
    bool leaveContext() override;
    bool logData(const char *name, const char *value) override;
    bool logDataInt(const char *name, int value) override;
    void logTickCount(const char *name) override;
    bool saveXmlLog(const char *path) override;

    // Writes this log's entries, below its root context, into another log: what an inner
    // facade logged then shows in the log of the member that used it. Nothing for itself.
    void passOn(LogBase &log);

private:
    platform::CriticalSection m_cs;
    ErrorLog m_errorLog;
};

} // namespace vantrel
