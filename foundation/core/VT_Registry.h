#pragma once
#include "platform/system/Registry.h"

#include <cstdint>

namespace vantrel {

class LogBase;
class StringBuffer;
class ExtPtrArray;

using platform::HKEY;

// A class identifier as COM lays it out.
struct CLSID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Keys named by "/"-separated paths below the predefined roots, their values, and the
// company/product keys below HKEY_LOCAL_MACHINE/Software. Not for sharing between threads: the
// read-only operations lower the access mask for their duration.
class VT_Registry {
public:
    static constexpr uint8_t kCheckByte = 0x7B;

    VT_Registry() = default;
    virtual ~VT_Registry();
    VT_Registry(const VT_Registry &) = delete;
    VT_Registry &operator=(const VT_Registry &) = delete;

    uint32_t getAccessMask() const { return m_accessMask; }

    // Closes a key unless it is a predefined root.
    static void closeKey(HKEY key);

    // Walks the path's non-empty components below root; null when a component is missing,
    // refused, or the path has none.
    HKEY openPath(HKEY root, const char *path, bool readOnly, LogBase &log);
    // The same, creating missing components. When a component cannot be opened or created,
    // the keys this call created are removed again.
    HKEY openOrCreatePath(HKEY root, const char *path, LogBase &log);
    HKEY openHkcuPath(const char *path, bool readOnly, LogBase &log);
    HKEY openHklmPath(const char *path, bool readOnly, LogBase &log);
    HKEY openHkcrPath(const char *path, bool readOnly, LogBase &log);
    HKEY openOrCreateHkcuPath(const char *path, LogBase &log);
    HKEY openOrCreateHklmPath(const char *path, LogBase &log);
    HKEY openKey(HKEY parent, const char *name);
    HKEY openOrCreateKey(HKEY parent, const char *name);
    HKEY openOrCreateSubkey(HKEY parent, const char *name, LogBase &log);

    // The value's data from vtAlloc with one zero byte after it (freed by the caller with
    // vtFree), or null when missing or empty. A null name reads the default value.
    char *queryValue(HKEY key, const char *valueName, LogBase &log);
    // 0 or -1. Writes REG_SZ including the terminating zero byte.
    int setStringValue(HKEY key, const char *valueName, const char *text, LogBase &log);
    int setDwordValue(HKEY key, const char *valueName, const uint32_t *value, LogBase &log);
    bool readStringValue(HKEY key, const char *valueName, StringBuffer &out, LogBase &log);
    // Appends a StringPair (name, data as text) per value; the caller owns them.
    bool enumValues(HKEY key, ExtPtrArray *out, LogBase &log);
    bool getHkcuString(const char *path, const char *valueName, StringBuffer &out, LogBase &log);
    bool getHklmString(const char *path, const char *valueName, StringBuffer &out, LogBase &log);
    bool setHklmString(const char *path, const char *valueName, const char *text, LogBase &log);

    HKEY openCompanyKey(const char *company, LogBase &log);
    HKEY openOrCreateCompanyKey(const char *company, LogBase &log);
    HKEY openProductKey(const char *company, const char *product, LogBase &log);
    bool setProductString(const char *company, const char *product, const char *valueName,
                          const char *text, LogBase &log);
    bool deleteProductValue(const char *company, const char *product, const char *valueName,
                            LogBase &log);
    bool getProductValue(const char *company, const char *product, const char *valueName,
                         StringBuffer &out, LogBase &log);
    // Reads without ever creating the company or product key.
    bool getProductValueReadOnly(const char *company, const char *product, const char *valueName,
                                 StringBuffer &out, LogBase &log);
    bool enumProductValuesReadOnly(const char *company, const char *product, ExtPtrArray *out,
                                   LogBase &log);

    // The in-process server registered for a class; there are no class registrations here, so
    // these answer null ("not found").
    char *getInprocServerForClsidText(const char *clsidText, LogBase &log);
    char *getInprocServerForClsid(const CLSID *clsid, LogBase &log);
    char *getInprocServerForProgId(const char *progId, LogBase &log);

private:
    HKEY walk(HKEY root, const char *path, bool readOnly, bool create);

    uint8_t m_magic = kCheckByte;
    uint32_t m_accessMask = platform::KEY_ALL_ACCESS;
};

} // namespace vantrel
