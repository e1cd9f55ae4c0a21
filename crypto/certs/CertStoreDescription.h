#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class CertificateStore;
class ExtPtrArray;
class LogBase;

// Where a certificate store lives, so that it can be opened again and written to text: kind 1
// the current user's "MY" system store, 2 the local machine's, 3 a file store, 4 a registry
// store (location 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE); kind 0 describes nothing.
// Text form: "<kind>,<location>," and the path in one-line base64; a list joins them by ",".
class CertStoreSpec : public VantrelObject {
public:
    CertStoreSpec();
    ~CertStoreSpec() override;
    CertStoreSpec(const CertStoreSpec &) = delete;
    CertStoreSpec &operator=(const CertStoreSpec &) = delete;

    int getKind() const { return m_kind; }
    int getLocation() const { return m_location; }
    const char *getPath() const { return m_path.getString(); }

    void setCurrentUserMy();
    void setLocalMachineMy();
    void setFile(const char *path);
    void setUserRegistry(const char *keyPath);
    void setMachineRegistry(const char *keyPath);
    // HKEY_LOCAL_MACHINE "Software/Vantrel/SystemCertificates".
    void setLibraryMachineStore();
    // HKEY_CURRENT_USER "Software/Microsoft/SystemCertificates/AddressBook".
    void setAddressBook();
    void copyFrom(const CertStoreSpec &other);

    void serialize(StringBuffer &out) const;
    // The same with the path as it is.
    void serializePlain(StringBuffer &out) const;
    // Reads the first three comma-separated pieces and applies the matching description; a
    // kind other than 1 to 4 changes nothing. A path that does not decode to text without a
    // zero byte is read as empty.
    void deserialize(const StringBuffer &text);
    static void serializeList(ExtPtrArray &specs, StringBuffer &out);
    // Appends a new description for each triple of kind 1 to 4; other triples are skipped.
    static void deserializeList(ExtPtrArray &out, const StringBuffer &text);

    // Opens the described store (null for kind 0 and on failure).
    CertificateStore *openStore(bool readOnly, LogBase &log) const;

private:
    // Applies kind, location and the decoded path of one triple; false for other kinds.
    bool apply(int kind, int location, const StringBuffer &encodedPath);

    int32_t m_kind = 0;
    int32_t m_location = 0;
    StringBuffer m_path;
};

} // namespace vantrel
