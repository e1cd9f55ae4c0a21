/*
 * Opens, creates, reads and writes registry keys and values below the predefined roots, with a
 * company and product layer on top. Paths go through walk, while single names go through openKey
 * and openOrCreateKey. The product operations open the product key, act on it and close it again.
 * The read-only ones lower m_accessMask for their duration, which also stops openOrCreateKey from
 * creating anything. Keys handed out belong to the caller, who releases them with closeKey.
 */
#include "foundation/core/VT_Registry.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringPair.h"
#include "platform/system/Fatal.h"
#include "platform/system/OsError.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using namespace platform;

namespace {

// Newly created keys are requested with these rights, whatever m_accessMask holds.
constexpr uint32_t kCreateAccess = KEY_READ | KEY_WRITE;

// Lowers the object's access mask to KEY_QUERY_VALUE and sets it back to KEY_ALL_ACCESS.
class ReadOnlyMask {
public:
    // The destructor restores the mask on whichever path the scope is left. Guards must not be
    // nested, because the inner one would already bring back full access while the outer one is
    // still alive.
    explicit ReadOnlyMask(uint32_t &mask) : m_mask(mask) { m_mask = KEY_QUERY_VALUE; }
    ~ReadOnlyMask() { m_mask = KEY_ALL_ACCESS; }
    ReadOnlyMask(const ReadOnlyMask &) = delete;
    ReadOnlyMask &operator=(const ReadOnlyMask &) = delete;

private:
    uint32_t &m_mask;
};

std::string_view valueNameOf(const char *valueName) {
    return valueName ? std::string_view(valueName) : std::string_view();
}

// The data as C text: cut at its length or at the first zero byte, whichever comes first.
std::string dataText(const std::vector<uint8_t> &data) {
    const char *p = reinterpret_cast<const char *>(data.data());
    size_t n = 0;
    // The size test comes first, so data without a zero byte is never read past its end. The bytes
    // 'a', 'b', 0, 'c' give "ab".
    while (n < data.size() && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

} // namespace

VT_Registry::~VT_Registry() {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    m_magic = 0;
}

void VT_Registry::closeKey(HKEY key) {
    if (key && !isPredefinedKey(key))
        regCloseKey(key);
}

// Opens the components one after another and returns the last key, with the intermediate ones
// closed. With create set, a component that fails to open, for whatever reason, is passed to
// regCreateKey. The caller must have ruled out a null path, since a string_view cannot be built
// from one.
HKEY VT_Registry::walk(HKEY root, const char *path, bool readOnly, bool create) {
    // Every key of the chain stays open, so that a failed create can remove the keys this
    // walk made, deepest first, through their parents.
    struct Step {
        HKEY key;
        std::string name;
        bool created;
    };
    std::vector<Step> chain;
    bool failed = false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        // When no slash is left, npos makes substr take the whole rest, so the last component
        // needs no special case. "a//b/" yields "a", an empty component that is skipped, and "b".
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty())
            continue;
        HKEY current = chain.empty() ? root : chain.back().key;
        HKEY next = nullptr;
        bool created = false;
        uint32_t rc = regOpenKey(current, component, readOnly ? KEY_READ : m_accessMask, &next);
        if (rc != kErrorSuccess && create)
            rc = regCreateKey(current, component, kCreateAccess, &next, &created);
        if (rc != kErrorSuccess) {
            failed = true;
            break;
        }
        chain.push_back(Step{next, std::string(component), created});
    }
    HKEY result = nullptr;
    // Taking the last key off the chain keeps the loop below from closing it. A path such as "/"
    // leaves the chain empty and so returns null.
    if (!failed && !chain.empty()) {
        result = chain.back().key;
        chain.pop_back();
    }
    // Suppose "a/b/c" fails at c after a was opened and b was created. Then b is closed and
    // deleted through a, which is still open at that point, and afterwards a is closed but kept,
    // because its created flag is false.
    while (!chain.empty()) {
        Step step = std::move(chain.back());
        chain.pop_back();
        closeKey(step.key);
        if (failed && step.created)
            regDeleteKey(chain.empty() ? root : chain.back().key, step.name);
    }
    return result;
}

HKEY VT_Registry::openPath(HKEY root, const char *path, bool readOnly, LogBase &) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!root || !path)
        return nullptr;
    return walk(root, path, readOnly, false);
}

HKEY VT_Registry::openOrCreatePath(HKEY root, const char *path, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!root || !path)
        return nullptr;
    // An existing path is returned from here without reaching the creating walk. If this fails,
    // the second walk starts again at the root and opens whatever part of the path exists.
    if (HKEY key = openPath(root, path, false, log))
        return key;
    return walk(root, path, false, true);
}

HKEY VT_Registry::openHkcuPath(const char *path, bool readOnly, LogBase &log) {
    return openPath(HKEY_CURRENT_USER, path, readOnly, log);
}

HKEY VT_Registry::openHklmPath(const char *path, bool readOnly, LogBase &log) {
    return openPath(HKEY_LOCAL_MACHINE, path, readOnly, log);
}

HKEY VT_Registry::openHkcrPath(const char *path, bool readOnly, LogBase &log) {
    return openPath(HKEY_CLASSES_ROOT, path, readOnly, log);
}

HKEY VT_Registry::openOrCreateHkcuPath(const char *path, LogBase &log) {
    return openOrCreatePath(HKEY_CURRENT_USER, path, log);
}

HKEY VT_Registry::openOrCreateHklmPath(const char *path, LogBase &log) {
    return openOrCreatePath(HKEY_LOCAL_MACHINE, path, log);
}

// Asks for the rights in m_accessMask. Null arguments and a failed open both end in null, and
// nothing is logged, so callers that want a message write their own.
HKEY VT_Registry::openKey(HKEY parent, const char *name) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    HKEY key = nullptr;
    if (!parent || !name || regOpenKey(parent, name, m_accessMask, &key) != kErrorSuccess)
        return nullptr;
    return key;
}

HKEY VT_Registry::openOrCreateKey(HKEY parent, const char *name) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    // A null result may also come from null arguments, which is why they are tested again before
    // the create.
    if (HKEY key = openKey(parent, name))
        return key;
    // A lowered mask never creates anything, not even below a predefined root.
    if (!parent || !name || (m_accessMask & KEY_CREATE_SUB_KEY) == 0)
        return nullptr;
    HKEY key = nullptr;
    if (regCreateKey(parent, name, kCreateAccess, &key) != kErrorSuccess)
        return nullptr;
    return key;
}

HKEY VT_Registry::openOrCreateSubkey(HKEY parent, const char *name, LogBase &) {
    return openOrCreateKey(parent, name);
}

// The value's type is not examined and the length is not returned, so a caller sees the data as C
// text up to its first zero byte.
char *VT_Registry::queryValue(HKEY key, const char *valueName, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    // A null key is turned into an error code, so it is logged in the same way as a failed read.
    uint32_t rc = key ? regGetValue(key, valueNameOf(valueName), &type, data)
                      : static_cast<uint32_t>(kErrorInvalidHandle);
    if (rc != kErrorSuccess) {
        StringBuffer text;
        text.appendOsErrorText(rc);
        log.logData("RegistryQueryError", text.getString());
        log.logData("ValueName", valueName ? valueName : "");
        return nullptr;
    }
    // An empty value also gives null, but without a log entry.
    if (data.empty())
        return nullptr;
    // The extra byte terminates data that was stored without a zero: three bytes "abc" become a
    // block of four.
    char *out = static_cast<char *>(vtAlloc(data.size() + 1));
    memcpy(out, data.data(), data.size());
    out[data.size()] = '\0';
    return out;
}

// A null valueName writes the default value. Null key or text is logged, whereas a refused write
// is reported just by the -1.
int VT_Registry::setStringValue(HKEY key, const char *valueName, const char *text, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!key || !text) {
        log.logError("No registry key or text to write");
        return -1;
    }
    uint32_t size = static_cast<uint32_t>(strlen(text) + 1);
    return regSetValue(key, valueNameOf(valueName), REG_SZ, text, size) == kErrorSuccess ? 0 : -1;
}

int VT_Registry::setDwordValue(HKEY key, const char *valueName, const uint32_t *value,
                               LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!key || !value) {
        log.logError("No registry key or number to write");
        return -1;
    }
    return regSetValue(key, valueNameOf(valueName), REG_DWORD, value, 4) == kErrorSuccess ? 0 : -1;
}

// The text is added to what out already holds, and out is left untouched when the value is missing
// or empty.
bool VT_Registry::readStringValue(HKEY key, const char *valueName, StringBuffer &out,
                                  LogBase &log) {
    char *data = queryValue(key, valueName, log);
    if (!data)
        return false;
    out.append(data);
    vtFree(data);
    return true;
}

// False means a null key or list. An enumeration error is logged and ends the loop, and the result
// is still true with the pairs gathered so far.
bool VT_Registry::enumValues(HKEY key, ExtPtrArray *out, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!key || !out) {
        log.logError("No registry key or list to enumerate into");
        return false;
    }
    std::string name;
    std::vector<uint8_t> data;
    for (uint32_t i = 0;; ++i) {
        uint32_t type = REG_NONE;
        uint32_t rc = regEnumValue(key, i, name, &type, data);
        if (rc == kErrorNoMoreItems)
            break;
        if (rc != kErrorSuccess) {
            StringBuffer text;
            text.appendOsErrorText(rc);
            log.logData("RegistryEnumError", text.getString());
            break;
        }
        // The type is ignored here too: a REG_DWORD of 0 becomes an empty text, because its first
        // byte is zero.
        out->append(new StringPair(name.c_str(), dataText(data).c_str()));
    }
    return true;
}

bool VT_Registry::getHkcuString(const char *path, const char *valueName, StringBuffer &out,
                                LogBase &log) {
    // A null valueName is refused here, although queryValue would accept it as the default value.
    if (!path || !valueName)
        return false;
    HKEY key = openHkcuPath(path, true, log);
    if (!key)
        return false;
    bool ok = readStringValue(key, valueName, out, log);
    closeKey(key);
    return ok;
}

bool VT_Registry::getHklmString(const char *path, const char *valueName, StringBuffer &out,
                                LogBase &log) {
    if (!path || !valueName)
        return false;
    HKEY key = openHklmPath(path, true, log);
    if (!key)
        return false;
    bool ok = readStringValue(key, valueName, out, log);
    closeKey(key);
    return ok;
}

// Missing keys of the path are created before the write, and they remain if the write then fails.
bool VT_Registry::setHklmString(const char *path, const char *valueName, const char *text,
                                LogBase &log) {
    if (!path || !valueName)
        return false;
    HKEY key = openOrCreateHklmPath(path, log);
    if (!key)
        return false;
    bool ok = setStringValue(key, valueName, text, log) == 0;
    closeKey(key);
    return ok;
}

HKEY VT_Registry::openCompanyKey(const char *company, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    HKEY software = openKey(HKEY_LOCAL_MACHINE, "Software");
    if (!software) {
        log.logError("Failed to open HKEY_LOCAL_MACHINE/Software");
        return nullptr;
    }
    HKEY key = openKey(software, company);
    if (!key) {
        log.logError("Failed to open company key");
        log.logData("companyName", company ? company : "");
    }
    // The company key stays usable after its parent is closed, so software is released on success
    // and failure alike.
    closeKey(software);
    return key;
}

HKEY VT_Registry::openOrCreateCompanyKey(const char *company, LogBase &log) {
    // A missing company key is logged by this first attempt even when the creation below then
    // succeeds.
    if (HKEY key = openCompanyKey(company, log))
        return key;
    HKEY software = openOrCreateKey(HKEY_LOCAL_MACHINE, "Software");
    if (!software)
        return nullptr;
    HKEY key = openOrCreateKey(software, company);
    closeKey(software);
    return key;
}

// Missing company and product keys are created on the way, unless the access mask is lowered; in
// that case a missing key gives null.
HKEY VT_Registry::openProductKey(const char *company, const char *product, LogBase &log) {
    if (!company || !product) {
        log.logError("No company or product name");
        return nullptr;
    }
    HKEY companyKey = openOrCreateCompanyKey(company, log);
    if (!companyKey) {
        log.logError("Failed to open or create Vantrel company registry key");
        return nullptr;
    }
    HKEY key = openOrCreateKey(companyKey, product);
    if (!key) {
        log.logError("Failed to open or create Vantrel product registry key");
        log.logData("product", product);
    }
    closeKey(companyKey);
    return key;
}

bool VT_Registry::setProductString(const char *company, const char *product, const char *valueName,
                                   const char *text, LogBase &log) {
    HKEY key = openProductKey(company, product, log);
    if (!key)
        return false;
    bool ok = setStringValue(key, valueName, text, log) == 0;
    closeKey(key);
    return ok;
}

// False covers both a product key that could not be opened and a delete that did not succeed, for
// example because the value does not exist.
bool VT_Registry::deleteProductValue(const char *company, const char *product,
                                     const char *valueName, LogBase &log) {
    HKEY key = openProductKey(company, product, log);
    if (!key)
        return false;
    bool ok = regDeleteValue(key, valueNameOf(valueName)) == kErrorSuccess;
    closeKey(key);
    return ok;
}

// Under the full mask even this read creates missing company and product keys;
// getProductValueReadOnly is the variant that does not.
bool VT_Registry::getProductValue(const char *company, const char *product, const char *valueName,
                                  StringBuffer &out, LogBase &log) {
    HKEY key = openProductKey(company, product, log);
    if (!key)
        return false;
    bool ok = readStringValue(key, valueName, out, log);
    closeKey(key);
    return ok;
}

bool VT_Registry::getProductValueReadOnly(const char *company, const char *product,
                                          const char *valueName, StringBuffer &out, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement
    // and restore the mask before the read.
    ReadOnlyMask lowered(m_accessMask);
    return getProductValue(company, product, valueName, out, log);
}

bool VT_Registry::enumProductValuesReadOnly(const char *company, const char *product,
                                            ExtPtrArray *out, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    // KEY_QUERY_VALUE is enough to enumerate values, so the product key opened under the lowered
    // mask serves enumValues.
    ReadOnlyMask lowered(m_accessMask);
    HKEY key = openProductKey(company, product, log);
    if (!key)
        return false;
    bool ok = enumValues(key, out, log);
    closeKey(key);
    return ok;
}

// Descends from CLSID through the class key to InprocServer32 and reads the default value there. A
// missing level leaves the result null, and the keys opened so far are still closed, innermost
// first. The caller frees a non-null result with vtFree.
char *VT_Registry::getInprocServerForClsidText(const char *clsidText, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!clsidText || !*clsidText)
        return nullptr;
    HKEY classes = openKey(HKEY_CLASSES_ROOT, "CLSID");
    if (!classes)
        return nullptr;
    char *result = nullptr;
    if (HKEY cls = openKey(classes, clsidText)) {
        if (HKEY server = openKey(cls, "InprocServer32")) {
            result = queryValue(server, nullptr, log);
            closeKey(server);
        }
        closeKey(cls);
    }
    closeKey(classes);
    return result;
}

char *VT_Registry::getInprocServerForClsid(const CLSID *clsid, LogBase &log) {
    if (!clsid)
        return nullptr;
    // The text takes 38 characters, braces and dashes included, plus the terminating zero, so 40
    // bytes are enough. The first two bytes of data4 form the fourth group and the other six the
    // last; a data1 of 0x1A is padded to "0000001A".
    char text[40];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid->data1,
             clsid->data2, clsid->data3, clsid->data4[0], clsid->data4[1], clsid->data4[2],
             clsid->data4[3], clsid->data4[4], clsid->data4[5], clsid->data4[6], clsid->data4[7]);
    return getInprocServerForClsidText(text, log);
}

// Resolves in two steps: the default value of the program's CLSID subkey gives the class text,
// which is then looked up like a directly given one.
char *VT_Registry::getInprocServerForProgId(const char *progId, LogBase &log) {
    verifyCheckByte(m_magic, kCheckByte, "VT_Registry");
    if (!progId || !*progId)
        return nullptr;
    HKEY prog = openKey(HKEY_CLASSES_ROOT, progId);
    if (!prog)
        return nullptr;
    char *result = nullptr;
    if (HKEY clsidKey = openKey(prog, "CLSID")) {
        if (char *clsidText = queryValue(clsidKey, nullptr, log)) {
            result = getInprocServerForClsidText(clsidText, log);
            // The class text is a block of its own from queryValue, so it is freed here once the
            // lookup is done, while result passes to the caller.
            vtFree(clsidText);
        }
        closeKey(clsidKey);
    }
    closeKey(prog);
    return result;
}

} // namespace vantrel
