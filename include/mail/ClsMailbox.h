#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

class XString;

// One mailbox of a LIST answer: its name in UTF-8 (already decoded from modified UTF-7) and
// three of its attributes.
class ClsMailbox : public VantrelObject {
public:
    ClsMailbox() = default;
    ~ClsMailbox() override;
    ClsMailbox(const ClsMailbox &) = delete;
    ClsMailbox &operator=(const ClsMailbox &) = delete;

    void getNameX(XString &out) const;
    const StringBuffer &getName() const { return m_name; }
    void setName(const char *utf8);
    void setNameX(XString &name);
    bool hasInferiors() const { return m_hasInferiors; }
    bool isSelectable() const { return m_selectable; }
    bool isMarked() const { return m_marked; }
    void setHasInferiors(bool value) { m_hasInferiors = value; }
    void setSelectable(bool value) { m_selectable = value; }
    void setMarked(bool value) { m_marked = value; }

private:
    StringBuffer m_name;
    bool m_hasInferiors = false;
    bool m_selectable = false;
    bool m_marked = false;
};

} // namespace vantrel
