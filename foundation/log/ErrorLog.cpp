#include "foundation/log/ErrorLog.h"

#include "foundation/log/LogBase.h"
#include "foundation/log/LogEntry2.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

namespace {

const char kRootTag[] = "VantrelLog";

LogEntry2 *newContext(const char *tag) {
    LogEntry2 *entry = new LogEntry2();
    entry->makeContext(tag);
    return entry;
}

// Writes the children of the context into the log; the depth is that of the contexts a
// routine opened, which the code bounds.
void passOnChildren(const LogEntry2 &context, LogBase &log) {
    for (int i = 0; i < context.getNumChildren(); ++i) {
        const LogEntry2 *e = context.getChild(i);
        const char *tag = e->getTag() ? e->getTag()->getString() : "";
        const char *value = e->getValue() ? e->getValue()->getString() : nullptr;
        switch (e->getKind()) {
        case LogEntry2::kContext:
            log.enterContext(tag);
            passOnChildren(*e, log);
            log.leaveContext();
            break;
        case LogEntry2::kError:
            log.logError(value);
            break;
        case LogEntry2::kInfo:
            log.logInfo(value);
            break;
        case LogEntry2::kTaggedValue:
            log.logData(tag, value);
            break;
        case LogEntry2::kRaw:
            log.logRaw(value);
            break;
        }
    }
}

} // namespace

ErrorLog::ErrorLog() {
    m_stack.append(newContext(kRootTag));
}

ErrorLog::~ErrorLog() {
    // The root owns the tree; the other stack elements point into it.
    delete m_stack.elementAtT<LogEntry2>(0);
    m_stack.removeAll();
}

LogEntry2 *ErrorLog::current() const {
    return static_cast<LogEntry2 *>(m_stack.lastElement());
}

void ErrorLog::clear() {
    delete m_stack.elementAtT<LogEntry2>(0);
    m_stack.removeAll();
    m_stack.append(newContext(kRootTag));
}

void ErrorLog::addEntry(LogEntry2 *entry) {
    current()->addChild(entry);
}

void ErrorLog::enterContext(const char *tag) {
    LogEntry2 *entry = newContext(tag);
    current()->addChild(entry);
    m_stack.append(entry);
}

void ErrorLog::leaveContext() {
    if (m_stack.getSize() > 1)
        m_stack.pop();
    // The context just left is the current context's last child; it goes when it is empty,
    // unless the current context is the root.
    if (m_stack.getSize() >= 2)
        current()->dropLastEmptyContext();
}

void ErrorLog::passOn(LogBase &log) const {
    passOnChildren(*m_stack.elementAtT<LogEntry2>(0), log);
}

void ErrorLog::renderXml(StringBuffer &out) const {
    m_stack.elementAtT<LogEntry2>(0)->renderXml(out);
}

void ErrorLog::renderText(StringBuffer &out) const {
    m_stack.elementAtT<LogEntry2>(0)->renderText(out, 0);
}

void ErrorLog::renderHtml(StringBuffer &out) const {
    m_stack.elementAtT<LogEntry2>(0)->renderHtml(out);
}

} // namespace vantrel
