// The self-extractor writers of ClsZip2: WriteExe's executable step puts the archive into a copy
// of the library's stub; WriteExe2 appends a simple archive to the caller's stub.
#include "include/compress/ClsZip2.h"

#include "compress/exe/ExeImage.h"
#include "compress/sfx/SfxRuntime.h"
#include "compress/sfx/SimpleArchive.h"
#include "compress/sfx/ZipToExe.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ClsBase.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/OutputFile.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/files/File.h"

#include <memory>

namespace vantrel {

namespace {

// Callers run this ahead of their other log calls, because further work could replace the system's
// last error before it is read.
void logSystemError(LogBase &log) {
    StringBuffer err;
    err.appendLastWindowsError();
    log.logData("osErrorInfo", err.getString());
}

} // namespace

// Decodes the carried stub, expands it in memory and writes it under m_tempDir. On success the
// file belongs to the caller, which has to delete outPath; buildExecutable does so on both of its
// later exits.
bool ClsZip2::writeStubToTemp(XString &outPath) {
    LogBase &log = getLog();
    DataBuffer packed;
    SfxRuntime::getStub(packed);
    DataBuffer stub;
    XString dir;
    dir.setFromUtf8(m_tempDir.getString());
    XString baseName;
    baseName.setFromUtf8("z2e.exe");
    if (!VantrelBzip2::uncompressBuffer(packed, stub, log) ||
        !FileSys::writeTempFile(dir, baseName, stub.getData2(), stub.getSize(), outPath, &log)) {
        log.logData("tempFilename", m_tempDir.getString());
        log.logError("Cannot create temporary EXE.");
        return false;
    }
    return true;
}

// Loads the stub as an image, hands the settings to a ZipToExe and lets one of four writers join
// image and archive into exePath. It reads m_encryption, m_encryptKeyLength and m_password, so
// writeExecutable has to restore them before this call.
bool ClsZip2::buildExecutable(const char *zipPath, XString &exePath) {
    LogBase &log = getLog();
    XString stubPath;
    if (!writeStubToTemp(stubPath))
        return false;
    std::unique_ptr<ExeImage> image(ExeImage::loadFile(stubPath.getUtf8(), &log));
    if (!image) {
        FileSys::deleteFileUtf8(stubPath.getUtf8(), nullptr);
        log.logError("Failed to load temporary EXE.");
        return false;
    }
    ZipToExe builder;
    // Pairs each text setting with its setter so that one loop handles them all; an empty setting
    // is not passed on, which leaves the builder's own value in place.
    const struct {
        const StringBuffer &setting;
        void (ZipToExe::*set)(const char *);
    } texts[] = {{m_exeUnzipDir, &ZipToExe::setUnzipDir},
                 {m_exeUnzipCaption, &ZipToExe::setProgressCaption},
                 {m_autoRunParams, &ZipToExe::setAutoParams},
                 {m_exeTitle, &ZipToExe::setAppTitle},
                 {m_exeIconFile, &ZipToExe::setIconFile}};
    for (const auto &t : texts)
        if (t.setting.getSize() != 0)
            (builder.*t.set)(t.setting.getString());
    builder.setNoInterface(m_exeNoInterface);
    const char *target = exePath.getUtf8();
    const bool autoRun = m_autoRun.getSize() != 0;
    // Every Encryption other than 0 gives the AES-encrypted form.
    bool ok = false;
    // Two choices pick the writer: auto-run or not, encrypted or not. For example, m_autoRun
    // "setup.exe" with m_encryption 4 ends in writeEncryptedExeAutoRun, and an empty m_autoRun
    // with m_encryption 0 in writeExe.
    if (!autoRun && m_encryption == 0)
        ok = builder.writeExe(image.get(), zipPath, target, &log);
    else if (!autoRun)
        ok = builder.writeEncryptedExe(image.get(), zipPath, m_encryptKeyLength,
                                       m_password.getString(), target, &log);
    else if (m_encryption == 0)
        ok = builder.writeExeAutoRun(image.get(), zipPath, m_autoRun.getString(), m_autoTemp,
                                     target, &log);
    else
        ok = builder.writeEncryptedExeAutoRun(image.get(), zipPath, m_encryptKeyLength,
                                              m_password.getString(), m_autoRun.getString(),
                                              m_autoTemp, target, &log);
    image.reset();
    FileSys::deleteFileUtf8(stubPath.getUtf8(), nullptr);
    if (!ok)
        log.logError("Failed to create EXE.");
    return ok;
}

// Works in two steps: writeTempArchive makes a plain archive in a temporary file, then
// buildExecutable joins it to the stub, encrypting it when m_encryption is not 0. The path and
// password checks come first, so a call they refuse creates no temporary file.
bool ClsZip2::writeExecutable(XString *path, ZipCallback *sink) {
    LogBase &log = getLog();
    if (path == nullptr || *path->getUtf8() == '\0') {
        log.logError("Cannot write zip,fileName is empty");
        return false;
    }
    if (!FileSys::isValidFilename(path->getUtf8(), &log))
        return false;
    // This has to be tested before the block below, where Saved empties m_password.
    if (m_encryption != 0 && m_password.getSize() == 0) {
        log.logError("A password must be specified for encrypted Zips.");
        return false;
    }
    if (m_passwordProtect && m_encryption == 0)
        log.logInfo("Warning: PasswordProtect does not apply to executables; the archive inside "
                    "is not encrypted (Encryption encrypts it)");
    // The archive inside is written without entry encryption; the settings come back before
    // the executable is built from it.
    StringBuffer tempZip;
    bool allWritten = true;
    bool lostOnlyCopy = false;
    bool written = false;
    {
        // The member initialisers copy three settings before the constructor body clears them, and
        // the body copies the password before clearing it; the other order would save cleared
        // values. The destructor restores them on every way out of the block, exceptions included.
        struct Saved {
            ClsZip2 &zip;
            bool passwordProtect = zip.m_passwordProtect;
            int32_t encryption = zip.m_encryption;
            int32_t keyLength = zip.m_encryptKeyLength;
            StringBuffer password;
            explicit Saved(ClsZip2 &z) : zip(z) {
                password.setString(z.m_password.getString());
                zip.m_passwordProtect = false;
                zip.m_encryption = 0;
                zip.m_encryptKeyLength = 0;
                zip.m_password.clear();
            }
            ~Saved() {
                zip.m_passwordProtect = passwordProtect;
                zip.m_encryption = encryption;
                zip.m_encryptKeyLength = keyLength;
                zip.m_password.setString(password.getString());
            }
        } saved(*this);
        written = writeTempArchive(nullptr, sink, allWritten, lostOnlyCopy, tempZip);
    }
    if (!written)
        return false;
    // This call must stay outside the block above: with the settings still cleared it would see
    // m_encryption 0 and embed the archive unencrypted.
    const bool ok = buildExecutable(tempZip.getString(), *path);
    FileSys::deleteFileUtf8(tempZip.getString(), nullptr);
    // The executable can be complete and the result still false, when writeTempArchive has set
    // allWritten to false.
    return ok && allWritten;
}

// The output is the stub's bytes followed by the start marker, header, settings, password check
// (when encrypted), the entries' records and the end record. SimpleArchive reads the parts back in
// this sequence, so the order is fixed. The callback is ignored.
bool ClsZip2::WriteExe2(XString &stubPath, XString &exePath, bool encrypt, int32_t keyLength,
                        XString &password, ZipCallback *) {
    FacadeContext ctx(*this, "WriteExe2");
    LogBase &log = getLog();
    std::string stub = stubPath.getUtf8();
    // With an icon, a copy of the stub in TempDir gets it; the copy goes on every path.
    StringBuffer iconCopy;
    // Holds a reference, so it sees the name that getTempFilenameInDir fills in later. iconCopy
    // must be declared before removeCopy to be still alive when this destructor runs.
    struct Remove {
        StringBuffer &path;
        ~Remove() {
            if (path.getSize() != 0)
                FileSys::deleteFileUtf8(path.getString(), nullptr);
        }
    } removeCopy{iconCopy};
    // When the image does not load, does not take the icon or cannot be written, `stub` keeps the
    // caller's path and the program is built without the icon.
    if (m_exeIconFile.getSize() != 0) {
        std::unique_ptr<ExeImage> image(ExeImage::loadFile(stub.c_str(), &log));
        if (image && image->setIcon(m_exeIconFile.getString(), &log) &&
            FileSys::getTempFilenameInDir("vtExe2.exe", m_tempDir.getString(), iconCopy)) {
            if (image->writeFile(iconCopy.getString(), nullptr, &log))
                stub = iconCopy.getString();
        }
    }
    DataBuffer stubBytes;
    if (!stubBytes.loadFileUtf8(stub.c_str(), &log)) {
        log.logError("Cannot read the stub program");
        log.logData("stubPath", stubPath.getUtf8());
        return false;
    }
    // The program takes its name only once it is whole.
    platform::FileReplacer target;
    if (!target.begin(exePath.getUtf8())) {
        logSystemError(log);
        log.logError("Cannot create the output file");
        log.logData("exePath", exePath.getUtf8());
        return false;
    }
    OutputFile out(&target.file());
    SimpleArchive archive;
    archive.setOutput(&out);
    if (encrypt)
        archive.setEncryption(true, keyLength == 0 ? 128 : static_cast<uint32_t>(keyLength),
                              password.getUtf8());
    // The failures between begin and commit go through here, so that an unfinished file is dropped
    // and does not take the name exePath.
    auto failed = [&](const char *message) {
        target.abandon();
        log.logError(message);
        return false;
    };
    if (out.write(stubBytes.getData2(), 1, stubBytes.getSize()) != stubBytes.getSize() ||
        !archive.writeStart())
        return failed("Failed to write the output file");
    if (!archive.writeHeader())
        return failed("Failed to write header.");
    const struct {
        const char *name;
        const StringBuffer &value;
    } texts[] = {{"appTitle", m_exeTitle},
                 {"appCaption", m_exeUnzipCaption},
                 {"setupFilename", m_autoRun},
                 {"setupParams", m_autoRunParams},
                 {"unzipDir", m_exeUnzipDir}};
    for (const auto &t : texts)
        if (t.value.getSize() != 0 && !archive.writeSetting(t.name, t.value.getString()))
            return failed("Failed to write a setting");
    if ((m_exeNoInterface && !archive.writeSetting("noInterface", "true")) ||
        (m_autoTemp && !archive.writeSetting("unzipToTemp", "true")) || !archive.endSettings() ||
        !archive.writePasswordCheck())
        return failed("Failed to write the settings");
    // A null entry is passed over, but an entry that fails stops the whole build instead of being
    // left out.
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *entry = entryAt(i);
        if (entry == nullptr || entry->addToSimpleArchive(archive, 0, log))
            continue;
        StringBuffer name;
        entry->get_FileName(name);
        log.logData("entry", name.getString());
        return failed("Failed to add an entry");
    }
    if (!archive.writeEnd())
        return failed("Failed to write the output file");
    if (!target.commit()) {
        logSystemError(log);
        log.logError("Cannot put the output file in place");
        return false;
    }
    return true;
}

} // namespace vantrel
