// Opening Zip archives (PKWARE APPNOTE.TXT) from files and memory, with the password checks of
// traditionally encrypted archives and of archives under the library's own ciphers.
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipSystem.h"
#include "compress/zip/ZipWalk.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/archive/ZipPasswordMarker.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/files/FileSys.h"
#include "foundation/files/MemoryData.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"

#include <cstring>

namespace vantrel {

// Walks a Zip file or memory block into a list of ZipWalkEntry objects, checks the password
// against it and turns the list into the archive's entries. Both routes meet in loadWalkList,
// which refuses a wrong password before addWalkEntries adds anything. The file route walks
// straight into m_comment and m_endRecord, while the memory route fills locals that are copied in
// after clearArchive. OpenZip and OpenFromMemory first save the encryption settings and password
// in m_openedWith, because loading overwrites the settings with those of the archive.
void ClsZip2::rememberOpenedWith() {
    m_openedWith.encryption = m_encryption;
    m_openedWith.keyLength = m_encryptKeyLength;
    m_openedWith.passwordProtect = m_passwordProtect ? 1 : 0;
    m_openedWith.password.setSb(m_password);
}

bool ClsZip2::OpenZip(XString &path) {
    FacadeContext ctx(*this, "OpenZip");
    rememberOpenedWith();
    clearArchive();
    // openZipFile clears the archive again and then reads this name, so clearArchive must leave
    // m_fileName alone.
    m_fileName.setString(path.getUtf8());
    {
        // The probe gives an unopenable file its own error message. Its scope ends before
        // openZipFile opens the same path by name. The previous archive is already gone at this
        // point, even when the probe fails.
        platform::File probe = FileSys::openForReading(path, &getLog());
        if (!probe.isOpen()) {
            getLog().logError("Failed to open Zip file.");
            return false;
        }
    }
    const bool ok = openZipFile();
    // The second snapshot records the settings as loading left them, replacing the one taken
    // before the archive was read.
    rememberOpenedWith();
    return ok;
}

bool ClsZip2::openZipFile() {
    clearArchive();
    ExtPtrArray walked(64, 1024);
    bool ok = ZipWalk().walkZipFile(m_fileName.getString(), getLog(), walked, m_comment,
                                    m_endRecord, m_oemCodePage);
    if (ok)
        ok = loadWalkList(walked, false);
    else
        walked.removeAllObjects();
    // loadWalkList can fail without clearing, so every failure is cleared here, including a walk
    // that had already filled m_comment or m_endRecord.
    if (!ok) {
        clearArchive();
        return false;
    }
    XString name;
    XString full;
    name.setFromUtf8(m_fileName.getString());
    FileSys::getFullPathname(name, full);
    // The full path still names the same file if the process later changes its current directory;
    // m_fileName keeps the path as the caller gave it.
    m_openedPath.setString(full.getUtf8());
    return true;
}

bool ClsZip2::OpenFromMemory(const void *data, uint32_t length) {
    FacadeContext ctx(*this, "OpenFromMemory");
    rememberOpenedWith();
    // Bad input returns before anything is cleared, so the archive that was open stays open,
    // unlike in OpenZip.
    if (length == 0 || data == nullptr) {
        getLog().logError("Data length must be > 0");
        return false;
    }
    // The archive works on its own copy, so the caller may release data after the call. The 32
    // extra bytes are not filled and are not part of the length passed on.
    auto *block = static_cast<unsigned char *>(vtAlloc(size_t{length} + 32));
    std::memcpy(block, data, length);
    return openZipMemory(block, length);
}

// Takes over the block whether or not the walk succeeds; callers must not free it afterwards. The
// comment and end record go into locals because openWalkedMemory clears the archive after the
// walk.
bool ClsZip2::openZipMemory(unsigned char *block, uint32_t length) {
    ExtPtrArray walked(64, 1024);
    StringBuffer comment;
    unsigned char endRecord[22] = {};
    const bool ok =
        ZipWalk().walkZipMemory(block, length, getLog(), walked, comment, endRecord, m_oemCodePage);
    return openWalkedMemory(block, length, ok, walked, comment, endRecord);
}

bool ClsZip2::openWalkedMemory(unsigned char *block, uint32_t length, bool walkedOk,
                               ExtPtrArray &walked, const StringBuffer &comment,
                               const unsigned char endRecord[22]) {
    // Clearing has to come before the new image is stored, so that it acts on the old archive and
    // not on the block just walked.
    clearArchive();
    m_memoryImage = std::make_unique<MemoryData>();
    m_memoryImage->setDataFromMemory(block, length);
    bool ok = walkedOk;
    if (ok) {
        m_comment.setSb(comment);
        std::memcpy(m_endRecord, endRecord, sizeof m_endRecord);
        ok = loadWalkList(walked, true);
    } else {
        walked.removeAllObjects();
    }
    if (!ok)
        clearArchive();
    return ok;
}

// The return value says whether the comment carries a password check, and refused says whether
// that check failed. False means an unmarked comment, true with refused unset means the password
// fits, so callers must test both.
bool ClsZip2::checkMarkedComment(bool fromMemory, LogBase &log, bool &refused) {
    refused = false;
    const char *text = m_comment.getString();
    if (std::strncmp(text, ZipPasswordMarker::kMarker, ZipPasswordMarker::kMarkedPrefixLength) !=
            0 ||
        std::strchr(text, '[') == nullptr)
        return false;
    const char *start = std::strchr(text, '[') + 1;
    const char *end = std::strchr(start, ']');
    // Without a closing bracket, the rest of the comment is taken as the Base64 text.
    const uint32_t length =
        static_cast<uint32_t>(end != nullptr ? end - start : std::strlen(start));
    uint32_t decodedLength = 0;
    unsigned char *decoded = ContentCoding::decodeBase64(start, length, &decodedLength);
    if (decoded != nullptr && decodedLength == 0) {
        vtFree(decoded);
        decoded = nullptr;
    }
    if (decoded == nullptr) {
        log.logError("Invalid Zip file comment.");
        refused = true;
        return true;
    }
    DataBuffer checkValue;
    checkValue.takeData(decoded, decodedLength);
    // The key length is not known from the comment, so up to four are tried. A check value made
    // with 256 bits fits on the second try in file order and on the first in memory order. The
    // last slot covers the current m_encryptKeyLength, which loadWalkList has just taken from the
    // archive.
    const int32_t fileOrder[] = {128, 256, 192, m_encryptKeyLength};
    const int32_t memoryOrder[] = {256, 128, 192, m_encryptKeyLength};
    const int32_t *order = fromMemory ? memoryOrder : fileOrder;
    EasyCrypt crypt;
    for (int i = 0; i < 4; ++i) {
        DataBuffer plain;
        if (crypt.decryptData(ZipPasswordMarker::kCheckAlgorithm, order[i], m_password.getString(),
                              checkValue.getData2(), checkValue.getSize(), plain) &&
            plain.getSize() == ZipPasswordMarker::kCheckTextLength &&
            std::memcmp(plain.getData2(), ZipPasswordMarker::kCheckText,
                        ZipPasswordMarker::kCheckTextLength) == 0)
            return true;
    }
    log.logError(fromMemory ? "Invalid password (7)" : "Invalid password (6)");
    refused = true;
    return true;
}

bool ClsZip2::loadWalkList(ExtPtrArray &walked, bool fromMemory) {
    LogBase &log = getLog();
    // The first encrypted entry stands for the whole archive, so plain entries ahead of it do not
    // hide the encryption. Entry 0 serves when none is encrypted, and an empty archive leaves the
    // settings as they were.
    ZipWalkEntry *reference = nullptr;
    for (int i = 0; i < walked.getSize() && reference == nullptr; ++i) {
        auto *w = walked.elementAtT<ZipWalkEntry>(i);
        if (w != nullptr && w->encryption != 0)
            reference = w;
    }
    if (reference == nullptr)
        reference = walked.elementAtT<ZipWalkEntry>(0);

    if (reference != nullptr) {
        m_encryption = reference->encryption;
        m_encryptKeyLength = reference->keyLength;
        if (reference->isTraditionallyEncrypted()) {
            if (!reference->checkPassword(m_password.getString())) {
                log.logError(fromMemory ? "Password is incorrect. (1B)"
                                        : "Password is incorrect. (1A)");
                walked.removeAllObjects();
                clearArchive();
                return false;
            }
            m_passwordProtect = true;
        }
    }
    bool refused = false;
    if (checkMarkedComment(fromMemory, log, refused) && refused) {
        walked.removeAllObjects();
        clearArchive();
        return false;
    }
    if (reference != nullptr) {
        m_encryption = reference->encryption;
        m_encryptKeyLength = reference->keyLength;
    }
    if (m_zipSystem == nullptr) {
        log.logError("Internal error: Zip not contained.");
        walked.removeAllObjects();
        return false;
    }
    addWalkEntries(walked);
    return true;
}

void ClsZip2::addWalkEntries(ExtPtrArray &walked) {
    if (m_zipSystem == nullptr) {
        walked.removeAllObjects();
        return;
    }
    for (int i = 0; i < walked.getSize(); ++i) {
        auto *w = walked.elementAtT<ZipWalkEntry>(i);
        if (w == nullptr)
            continue;
        // The walk object is handed to the new entry, which is then registered with both this
        // archive and m_zipSystem.
        ClsZipEntry2 *entry = ClsZipEntry2::createFromWalkEntry(this, w);
        addEntryObject(entry);
        m_zipSystem->addEntry(entry);
    }
    // The walk objects have been passed to their entries by now, so the list is emptied with
    // removeAll and not with the removeAllObjects used when loading is refused.
    walked.removeAll();
}

} // namespace vantrel
