/*
 * Turns log calls into LogEntry2 objects and hands them to one ErrorLog tree, which also renders
 * them as XML, HTML or text. Access to the tree happens under m_cs, so a render never sees a
 * half-made change by another thread. The integer and tick count calls just format text and go on
 * to logData, which takes the lock itself.
 */
#include "foundation/log/Logger.h"

#include "foundation/log/LogEntry2.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"
#include "platform/time/SysTime.h"

#include <cstdio>

namespace vantrel {

namespace {

// The name of a name/value entry: trimmed, with every blank turned into '_'.
StringBuffer entryName(const char *name) {
    // Trimming comes first, since outer blanks would otherwise turn into underscores: " file size
    // " becomes "file_size".
    StringBuffer sb(name);
    sb.trimWhitespace();
    sb.replaceChar(' ', '_');
    return sb;
}

} // namespace

Logger::~Logger() = default;

void Logger::passOn(LogBase &log) {
    // Passing a log on to itself would extend the tree while it is being read.
    if (&log == this)
        return;
    // This lock stays held while the target is written; a target Logger takes its own lock inside
    // it.
    platform::CriticalSection::Guard guard(m_cs);
    m_errorLog.passOn(log);
}

void Logger::getXmlLog(StringBuffer &out) {
    platform::CriticalSection::Guard guard(m_cs);
    out.clear();
    m_errorLog.renderXml(out);
}

void Logger::getHtmlLog(StringBuffer &out) {
    platform::CriticalSection::Guard guard(m_cs);
    out.clear();
    m_errorLog.renderHtml(out);
}

void Logger::getTextLog(StringBuffer &out) {
    platform::CriticalSection::Guard guard(m_cs);
    out.clear();
    m_errorLog.renderText(out);
}

bool Logger::logError(const char *text) {
    platform::CriticalSection::Guard guard(m_cs);
    // A null text adds no entry but still counts as success.
    if (text) {
        LogEntry2 *entry = new LogEntry2();
        entry->makeError(text);
        m_errorLog.addEntry(entry);
    }
    return true;
}

bool Logger::logInfo(const char *text) {
    platform::CriticalSection::Guard guard(m_cs);
    if (text) {
        LogEntry2 *entry = new LogEntry2();
        entry->makeInfo(text);
        m_errorLog.addEntry(entry);
    }
    return true;
}

bool Logger::logRaw(const char *text) {
    platform::CriticalSection::Guard guard(m_cs);
    if (text) {
        LogEntry2 *entry = new LogEntry2();
        entry->makeRaw(text);
        m_errorLog.addEntry(entry);
    }
    return true;
}

bool Logger::clearLog() {
    platform::CriticalSection::Guard guard(m_cs);
    m_errorLog.clear();
    return true;
}

bool Logger::enterContext(const char *tag, bool) {
    platform::CriticalSection::Guard guard(m_cs);
    m_errorLog.enterContext(tag);
    return true;
}

bool Logger::leaveContext() {
    platform::CriticalSection::Guard guard(m_cs);
    m_errorLog.leaveContext();
    return true;
}

bool Logger::logData(const char *name, const char *value) {
    StringBuffer tag = entryName(name);
    // A name of blanks alone is empty after trimming, and is refused like a null value, before an
    // entry is made.
    if (tag.getSize() == 0 || !value)
        return false;
    platform::CriticalSection::Guard guard(m_cs);
    LogEntry2 *entry = new LogEntry2();
    entry->makeTaggedValue(tag.getString(), value);
    m_errorLog.addEntry(entry);
    return true;
}

bool Logger::logDataInt(const char *name, int value) {
    // The longest int, -2147483648, needs 11 characters and the terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    // The qualified name bypasses virtual dispatch, so an override of logData in a subclass is not
    // called from here.
    return Logger::logData(name, text);
}

void Logger::logTickCount(const char *name) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(platform::getTickCount()));
    Logger::logData(name, text);
}

bool Logger::saveXmlLog(const char *path) {
    if (!path)
        return false;
    StringBuffer xml;
    {
        // The lock covers just the rendering into a local buffer; a slow disk then holds up no
        // thread that wants to log.
        platform::CriticalSection::Guard guard(m_cs);
        m_errorLog.renderXml(xml);
    }
    return platform::writeWholeFile(path, xml.getString(), static_cast<uint64_t>(xml.getSize()));
}

} // namespace vantrel
