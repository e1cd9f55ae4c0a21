#pragma once

namespace vantrel {

class StringBuffer;

// The log interface that every engine routine that can fail writes into: short English
// sentences, named values and nested contexts that show which routine was running.
// The bodies here do nothing; those returning bool return true.
class LogBase {
public:
    LogBase() = default;
    LogBase(const LogBase &) = delete;
    LogBase &operator=(const LogBase &) = delete;
    virtual ~LogBase();

    // The three renderings of the whole log; each clears its target first.
    virtual void getXmlLog(StringBuffer &out);
    virtual void getHtmlLog(StringBuffer &out);
    virtual void getTextLog(StringBuffer &out);
    // A null text adds nothing.
    virtual bool logError(const char *text);
    virtual bool logInfo(const char *text);
    virtual bool logRaw(const char *text);
    // Back to an empty root context.
    virtual bool clearLog();
    // Opens a nested context; the flag has no effect.
    virtual bool enterContext(const char *tag, bool flag = true);
    // Closes the current context; one left empty disappears unless its parent is the root.
    virtual bool leaveContext();
    // The name is trimmed and its blanks become "_"; an empty name or a null value adds
    // nothing and returns false.
    virtual bool logData(const char *name, const char *value);
    virtual bool logDataInt(const char *name, int value);
    // The system tick count in lower-case hexadecimal.
    virtual void logTickCount(const char *name);
    // Writes the XML form as a whole file.
    virtual bool saveXmlLog(const char *path);

    // Logs "Timestamp-<n>" with the UTC time of day as H:MM:SS.mmm.
    void logTimestamp(int n);
};

// Opens a context for the lifetime of the guard and leaves it on every path.
class LogContextExitor {
public:
    LogContextExitor(LogBase &log, const char *tag) : m_log(log) { m_log.enterContext(tag); }
    ~LogContextExitor() { m_log.leaveContext(); }
    LogContextExitor(const LogContextExitor &) = delete;
    LogContextExitor &operator=(const LogContextExitor &) = delete;

private:
    LogBase &m_log;
};

} // namespace vantrel
