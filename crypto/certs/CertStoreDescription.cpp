/*
 * Describes where a certificate store lives, turns that description into comma-separated text and
 * back, and opens the store it names. The setters write kind, location and path together, so a
 * description that is reused keeps nothing from its former use. Text read back passes through
 * apply, which decodes the path and then calls the same setters, so loaded and hand-made
 * descriptions obey the same rules. openStore then picks the opening call by kind, and by location
 * for registry stores.
 */
#include "crypto/certs/CertStoreDescription.h"

#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/text/ContentCoding.h"

#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

constexpr const char *kLibraryStorePath = "Software/Vantrel/SystemCertificates";
constexpr const char *kAddressBookPath = "Software/Microsoft/SystemCertificates/AddressBook";

} // namespace

CertStoreSpec::CertStoreSpec() = default;

CertStoreSpec::~CertStoreSpec() = default;

void CertStoreSpec::setCurrentUserMy() {
    m_kind = 1;
    m_location = 1;
    m_path.clear();
}

void CertStoreSpec::setLocalMachineMy() {
    m_kind = 2;
    m_location = 2;
    m_path.clear();
}

// Location 0 marks that no registry root applies. A null path is stored as empty text.
void CertStoreSpec::setFile(const char *path) {
    m_kind = 3;
    m_location = 0;
    m_path.setString(path ? path : "");
}

void CertStoreSpec::setUserRegistry(const char *keyPath) {
    m_kind = 4;
    m_location = 1;
    m_path.setString(keyPath ? keyPath : "");
}

void CertStoreSpec::setMachineRegistry(const char *keyPath) {
    m_kind = 4;
    m_location = 2;
    m_path.setString(keyPath ? keyPath : "");
}

void CertStoreSpec::setLibraryMachineStore() {
    setMachineRegistry(kLibraryStorePath);
}

void CertStoreSpec::setAddressBook() {
    setUserRegistry(kAddressBookPath);
}

// The self-check comes first so that m_path is not set from itself.
void CertStoreSpec::copyFrom(const CertStoreSpec &other) {
    if (&other == this)
        return;
    m_kind = other.m_kind;
    m_location = other.m_location;
    m_path.setSb(other.m_path);
}

// Appends to `out` without clearing it. The path goes out in base64, whose alphabet has no comma,
// so a path with commas cannot disturb the later split: setFile("a,b") gives "3,0,YSxi". With an
// empty path the text ends after the second comma, as in "1,1,".
void CertStoreSpec::serialize(StringBuffer &out) const {
    char head[32];
    std::snprintf(head, sizeof head, "%d,%d,", m_kind, m_location);
    out.append(head);
    if (m_path.getSize() > 0) {
        ContentCoding coder;
        coder.encodeBase64NoCrLf(m_path.getString(), static_cast<uint32_t>(m_path.getSize()), out);
    }
}

// This form is not input for deserialize, which takes the third piece as base64.
void CertStoreSpec::serializePlain(StringBuffer &out) const {
    char head[32];
    std::snprintf(head, sizeof head, "%d,%d,", m_kind, m_location);
    out.append(head);
    out.appendSb(m_path);
}

// The kind is checked before anything is decoded or set, so a refused triple leaves the
// description as it was.
bool CertStoreSpec::apply(int kind, int location, const StringBuffer &encodedPath) {
    if (kind < 1 || kind > 4)
        return false;
    StringBuffer path;
    if (encodedPath.getSize() > 0) {
        uint32_t n = 0;
        unsigned char *bytes = ContentCoding::decodeBase64(
            encodedPath.getString(), static_cast<uint32_t>(encodedPath.getSize()), &n);
        // The path is handed on as a C string below, where a zero byte would cut it short. Such a
        // path is dropped whole instead.
        if (bytes && n > 0 && !std::memchr(bytes, 0, n))
            path.appendN(bytes, static_cast<int>(n));
        vtFree(bytes);
    }
    switch (kind) {
    case 1:
        setCurrentUserMy();
        break;
    case 2:
        setLocalMachineMy();
        break;
    case 3:
        setFile(path.getString());
        break;
    default:
        // The location counts for kind 4 alone, since the other setters supply their own. A value
        // other than 1 selects the machine's registry and is stored as 2.
        if (location == 1)
            setUserRegistry(path.getString());
        else
            setMachineRegistry(path.getString());
        break;
    }
    return true;
}

void CertStoreSpec::deserialize(const StringBuffer &text) {
    ExtPtrArray pieces;
    text.split(pieces, ',', false, false);
    // Kind and location must both be there, otherwise the description stays unchanged. A missing
    // third piece is read as an empty path.
    if (pieces.getSize() >= 2) {
        StringBuffer empty;
        const StringBuffer *path =
            pieces.getSize() >= 3 ? pieces.elementAtT<StringBuffer>(2) : &empty;
        apply(pieces.elementAtT<StringBuffer>(0)->intValue(),
              pieces.elementAtT<StringBuffer>(1)->intValue(), *path);
    }
    // The pieces go after apply has run, because `path` may point at one of them.
    pieces.removeAllObjects();
}

void CertStoreSpec::serializeList(ExtPtrArray &specs, StringBuffer &out) {
    // The list is built apart from `out`, so that removing the last comma cannot touch text the
    // caller already had there. Kinds 1 and 2 together give "1,1,,2,2,".
    StringBuffer list;
    for (int i = 0; i < specs.getSize(); ++i) {
        if (const CertStoreSpec *spec = specs.elementAtT<CertStoreSpec>(i)) {
            spec->serialize(list);
            list.appendChar(',');
        }
    }
    if (list.lastChar() == ',')
        list.shorten(1);
    out.appendSb(list);
}

void CertStoreSpec::deserializeList(ExtPtrArray &out, const StringBuffer &text) {
    ExtPtrArray pieces;
    text.split(pieces, ',', false, false);
    // Steps by whole triples. The bound asks for kind and location but not for the path, so a last
    // triple that ends early is still read, with an empty path.
    for (int i = 0; i + 1 < pieces.getSize(); i += 3) {
        StringBuffer empty;
        const StringBuffer *path =
            i + 2 < pieces.getSize() ? pieces.elementAtT<StringBuffer>(i + 2) : &empty;
        auto *spec = new CertStoreSpec();
        // On success the new description passes to `out`; a refused one is deleted here.
        if (spec->apply(pieces.elementAtT<StringBuffer>(i)->intValue(),
                        pieces.elementAtT<StringBuffer>(i + 1)->intValue(), *path))
            out.append(spec);
        else
            delete spec;
    }
    pieces.removeAllObjects();
}

CertificateStore *CertStoreSpec::openStore(bool readOnly, LogBase &log) const {
    switch (m_kind) {
    case 1:
        return CertificateStore::openCurrentUserStore(readOnly, log);
    case 2:
        return CertificateStore::openLocalMachineStore(readOnly, log);
    case 3:
        return CertificateStore::openFileStore(m_path.getString(), readOnly, log);
    case 4:
        return m_location == 1
                   ? CertificateStore::openHkcuRegistryStore(m_path.getString(), readOnly, log)
                   : CertificateStore::openHklmRegistryStore(m_path.getString(), readOnly, log);
    default:
        return nullptr;
    }
}

} // namespace vantrel
