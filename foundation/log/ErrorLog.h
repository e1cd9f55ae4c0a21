#pragma once
#include "foundation/containers/ExtPtrArray.h"

namespace vantrel {

class LogBase;
class LogEntry2;
class StringBuffer;

// The log tree with its stack of open contexts. Element 0 of the stack is the root context
// "VantrelLog"; the last element is the current context. Not thread-safe by itself.
class ErrorLog {
public:
    ErrorLog();
    virtual ~ErrorLog();
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    void clear();
    // Adds an entry as the last child of the current context; the log owns it.
    void addEntry(LogEntry2 *entry);
    void enterContext(const char *tag);
    void leaveContext();

    // Writes every entry below the root context into `log`, in order, contexts as contexts.
    void passOn(LogBase &log) const;

    void renderXml(StringBuffer &out) const;
    void renderText(StringBuffer &out) const;
    void renderHtml(StringBuffer &out) const;

private:
    LogEntry2 *current() const;

    ExtPtrArray m_stack;
};

} // namespace vantrel
