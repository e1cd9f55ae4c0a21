/*
 * Turns a loaded stub image into a self-extracting executable by adding the archive and its
 * settings as resources, then writing the image out. The four public forms only choose arguments
 * for build, which does the work in order. For the encrypted forms it first has encryptToTemp add
 * a password check record and write an encrypted copy of the Zip, which replaces the plain file as
 * the "zip" resource. The image is changed in place, so a false return can leave it with some
 * resources already added.
 */
#include "compress/sfx/ZipToExe.h"

#include "compress/exe/ExeImage.h"
#include "compress/sfx/SfxShared.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"

#include <cstring>

namespace vantrel {

namespace {

// Passed to both encryptData and encryptFile, so the check record and the archive use the same
// algorithm.
constexpr int32_t kAes = 1;

// The autorun resource's name: "autotemp" when the stub is to unpack into a temporary folder,
// which it must also do when the archive names a folder of its own.
const char *autoRunName(bool autoTemp, const StringBuffer &unzipDir) {
    // The || binds tighter than the ?:, so either condition gives "autotemp": autoTemp false with
    // a non-empty unzipDir still does.
    return autoTemp || unzipDir.getSize() != 0 ? "autotemp" : "autorun";
}

} // namespace

ZipToExe::~ZipToExe() = default;

// Zero and negative lengths fall into the first case, 129 gives 192 and 193 gives 256.
uint32_t ZipToExe::normaliseKeyLength(int32_t keyLength) {
    if (keyLength <= 128)
        return 128;
    return keyLength <= 192 ? 192 : 256;
}

bool ZipToExe::makeCheckRecord(uint32_t keyLength, const char *password, unsigned char out[36]) {
    EasyCrypt crypt;
    DataBuffer check;
    // The check text is encrypted with 256 bits whatever keyLength is; keyLength itself only
    // travels in the record's first four bytes. A result shorter than kExeCheckBytes is refused,
    // as the copy below would read past its end.
    if (!crypt.encryptData(kAes, 256, password, sfx::kExeCheckText, sfx::kExeCheckTextLength,
                           check) ||
        check.getSize() < sfx::kExeCheckBytes)
        return false;
    // Lowest byte first: 192 becomes C0 00 00 00 and 256 becomes 00 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(keyLength >> (8 * i));
    std::memcpy(out + 4, check.getData2(), sfx::kExeCheckBytes);
    return true;
}

bool ZipToExe::encryptToTemp(ExeImage *image, const char *zipPath, uint32_t keyLength,
                             const char *password, StringBuffer &tempPath, LogBase *log) {
    LogNull none;
    LogBase &l = log != nullptr ? *log : none;
    if (zipPath == nullptr || *zipPath == '\0') {
        l.logError("No Zip filename in Zip2Exe/encrypt-to-temp");
        return false;
    }
    if (password == nullptr || *password == '\0') {
        l.logError("No Zip password in Zip2Exe/encrypt-to-temp");
        return false;
    }
    unsigned char record[sfx::kExeCheckRecordSize];
    // keyLength goes into the record and to encryptFile unchanged, so both agree; build rounds it
    // with normaliseKeyLength beforehand.
    if (image == nullptr || !makeCheckRecord(keyLength, password, record) ||
        !image->addResourceData("encrypted", record, sizeof record, log))
        return false;
    tempPath.clear();
    if (!FileSys::getTempFilename("vtenc", tempPath)) {
        l.logError("Cannot create a temporary file for the encrypted archive");
        return false;
    }
    EasyCrypt crypt;
    if (!crypt.encryptFile(kAes, static_cast<int32_t>(keyLength), password, zipPath,
                           tempPath.getString(), l)) {
        // Removes whatever was partly written, and clears the path so that the caller does not
        // delete or use a name that is gone.
        FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
        tempPath.clear();
        l.logError("Failed to encrypt the archive");
        return false;
    }
    return true;
}

bool ZipToExe::addText(ExeImage &image, const char *name, const StringBuffer &text, LogBase *log) {
    // The text's bytes and one zero byte.
    return image.addResourceData(name, text.getString(), static_cast<uint32_t>(text.getSize()) + 1,
                                 log);
}

bool ZipToExe::build(ExeImage *image, const char *zipPath, int32_t keyLength, const char *password,
                     const char *autoRun, bool autoTemp, const char *exePath, bool encrypted,
                     LogBase *log) {
    if (image == nullptr || zipPath == nullptr || exePath == nullptr)
        return false;
    if (encrypted && password == nullptr)
        return false;
    // Checked before the image is touched, so a missing archive leaves it unchanged.
    if (!FileSys::fileExistsUtf8(zipPath, log))
        return false;
    StringBuffer encryptedPath;
    if (encrypted &&
        !encryptToTemp(image, zipPath, normaliseKeyLength(keyLength), password, encryptedPath, log))
        return false;
    // The encrypted copy goes on every path from here.
    struct Remove {
        // A reference, read only when build returns. The path stays empty in the plain forms, so
        // nothing is deleted then, and the caller's own Zip file is never the one removed.
        StringBuffer &path;
        ~Remove() {
            if (path.getSize() != 0)
                FileSys::deleteFileUtf8(path.getString(), nullptr);
        }
    } remove{encryptedPath};

    // Drops an archive the image may already carry, before the new one is added at the end.
    image->removeNamedResource("zip");
    StringBuffer autoRunText;
    if (autoRun != nullptr)
        autoRunText.setString(autoRun);
    // Null means no autorun resource at all, while an empty command still adds one holding a
    // single zero byte.
    const char *autoRunResource = autoRun != nullptr ? autoRunName(autoTemp, m_unzipDir) : nullptr;
    // The plain forms add autorun before the texts, the encrypted forms after "noInterface"; the
    // two tests on encrypted make sure it is added once.
    if (autoRunResource != nullptr && !encrypted &&
        !addText(*image, autoRunResource, autoRunText, log))
        return false;
    const struct {
        const char *name;
        const StringBuffer &text;
    } texts[] = {{"appTitle", m_appTitle},
                 {"progressCaption", m_progressCaption},
                 {"unzipDir", m_unzipDir},
                 {"autoParams", m_autoParams}};
    for (const auto &t : texts)
        if (t.text.getSize() != 0 && !addText(*image, t.name, t.text, log))
            return false;
    // The 4 counts the three letters and the zero byte.
    if (m_noInterface && !image->addResourceData("noInterface", "yes", 4, log))
        return false;
    if (autoRunResource != nullptr && encrypted &&
        !addText(*image, autoRunResource, autoRunText, log))
        return false;
    if (!image->addResourceFromFile("zip", encrypted ? encryptedPath.getString() : zipPath, log))
        return false;
    // A missing or unreadable icon leaves the stub's own.
    if (m_iconFile.getSize() != 0) {
        // The caller's log gets no icon error, since the result is ignored and the build goes on.
        LogNull quiet;
        image->setIcon(m_iconFile.getString(), &quiet);
    }
    return image->writeFile(exePath, nullptr, log);
}

bool ZipToExe::writeExe(ExeImage *image, const char *zipPath, const char *exePath, LogBase *log) {
    return build(image, zipPath, 0, nullptr, nullptr, false, exePath, false, log);
}

bool ZipToExe::writeExeAutoRun(ExeImage *image, const char *zipPath, const char *autoRun,
                               bool autoTemp, const char *exePath, LogBase *log) {
    // Build takes a null command to mean no autorun, so it is refused here rather than giving an
    // executable without one.
    if (autoRun == nullptr)
        return false;
    return build(image, zipPath, 0, nullptr, autoRun, autoTemp, exePath, false, log);
}

bool ZipToExe::writeEncryptedExe(ExeImage *image, const char *zipPath, int32_t keyLength,
                                 const char *password, const char *exePath, LogBase *log) {
    // A null password is refused in build and an empty one in encryptToTemp.
    return build(image, zipPath, keyLength, password, nullptr, false, exePath, true, log);
}

bool ZipToExe::writeEncryptedExeAutoRun(ExeImage *image, const char *zipPath, int32_t keyLength,
                                        const char *password, const char *autoRun, bool autoTemp,
                                        const char *exePath, LogBase *log) {
    if (autoRun == nullptr)
        return false;
    return build(image, zipPath, keyLength, password, autoRun, autoTemp, exePath, true, log);
}

} // namespace vantrel
