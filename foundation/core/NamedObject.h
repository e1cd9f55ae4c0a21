#pragma once

namespace vantrel {

class StringBuffer;
class VantrelObject;

// An owned name/value entry of a hash bucket. The entry owns its name and its value.
class NamedObject {
public:
    NamedObject(const char *name, VantrelObject *value);
    virtual ~NamedObject();
    NamedObject(const NamedObject &) = delete;
    NamedObject &operator=(const NamedObject &) = delete;

    // The name, or "" when there is none.
    const char *getName() const;
    StringBuffer *getNameBuf() const { return m_name; }
    VantrelObject *getValue() const { return m_value; }
    // Deletes the old value unless it is the same object.
    void setValue(VantrelObject *newValue);
    // Returns the value and forgets it; the caller owns it.
    VantrelObject *takeValue();

private:
    StringBuffer *m_name = nullptr;
    VantrelObject *m_value = nullptr;
};

} // namespace vantrel
