#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class ExtPtrArray;
class StringBuffer;

// One entry of the log tree: a context (a tag with child entries), an error, an info, a
// tagged value or raw text. The entry owns its tag, value and children.
class LogEntry2 : public VantrelObject {
public:
    enum Kind : uint8_t {
        kContext = 'C',
        kError = 'E',
        kInfo = 'I',
        kTaggedValue = 'T',
        kRaw = 'X',
    };

    LogEntry2() = default;
    ~LogEntry2() override;
    LogEntry2(const LogEntry2 &) = delete;
    LogEntry2 &operator=(const LogEntry2 &) = delete;

    // Each setter first drops the entry's old tag, value and children.
    void makeContext(const char *tag);
    void makeError(const char *text);
    void makeInfo(const char *text);
    void makeRaw(const char *text);
    void makeTaggedValue(const char *name, const char *value);

    // Ignored when the entry is not a context.
    void addChild(LogEntry2 *child);
    bool isContext() const;
    int getNumChildren() const;
    // The child at the index; null when out of range.
    const LogEntry2 *getChild(int index) const;
    // Removes and deletes the last child when it is a context without children.
    void dropLastEmptyContext();

    Kind getKind() const { return m_kind; }
    const StringBuffer *getTag() const { return m_tag; }
    const StringBuffer *getValue() const { return m_value; }

    // Append this entry and its children to `out`.
    void renderXml(StringBuffer &out) const;
    void renderText(StringBuffer &out, int level) const;
    void renderHtml(StringBuffer &out) const;

private:
    void reset(Kind kind);

    ExtPtrArray *m_children = nullptr;
    Kind m_kind = kInfo;
    StringBuffer *m_tag = nullptr;
    StringBuffer *m_value = nullptr;
};

} // namespace vantrel
