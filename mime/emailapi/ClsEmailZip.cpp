// The Email facade: all attachments zipped into one archive attachment, and .zip attachments
// expanded into the files they hold (PKWARE APPNOTE), through the in-memory zip.
#include "include/mime/ClsEmail.h"

#include "compress/zip/ZipDn.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "mime/email/Email2.h"
#include "mime/emailapi/AttachmentNames.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Packs all attachments of an e-mail into one zip attachment, or puts the files held in zip
// attachments in their place, with the data kept in memory. Both directions finish the new parts
// before they drop the old ones: zipping is all or nothing, while unzipping succeeds or fails
// archive by archive. Names that cross between archive and e-mail are reduced to a plain file name
// where needed, and this constant serves when nothing is left of one. The limit m_unzipLimit spans
// all archives of one unzip call.
constexpr const char *kFallbackName = "attachedFile.dat";

std::string textOf(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The archive writes to a log of its own, so the failure paths use this to bring its reasons into
// the log of the call.
void passOnZipLog(ZipDn &zip, LogBase &log) {
    if (ClsZip2 *archive = zip.getZip())
        archive->getLog().passOn(log);
}

// Goes by the name alone, not the content. The text from the last dot on must be ".zip" after
// lower-casing and trimming: "Report.ZIP " passes, "a.zip.txt" does not, and a name without a dot
// fails.
bool hasZipExtension(const Email2 &part) {
    StringBuffer name;
    part.getAttachmentFilename(name);
    name.toLowerCaseAscii();
    name.trimWhitespace();
    const std::string text = textOf(name);
    const size_t dot = text.rfind('.');
    return dot != std::string::npos && text.compare(dot, std::string::npos, ".zip") == 0;
}

// The parts owned until they are handed to the e-mail.
struct PendingParts {
    // An entry set to null has been handed over; deleting null does nothing, so only the parts
    // still owned are freed.
    std::vector<Email2 *> parts;
    ~PendingParts() {
        for (Email2 *p : parts)
            delete p;
    }
};

} // namespace

bool ClsEmail::ZipAttachments(XString &zipFilename) {
    return ZipAttachmentsUtf8(zipFilename.getUtf8());
}

bool ClsEmail::ZipAttachmentsUtf8(const char *zipFilename) {
    FacadeContext ctx(*this, "ZipAttachments");
    LogBase &log = getLog();
    Email2 &email = *getEmail2();
    const int count = email.getNumAttachments();
    // Nothing to pack counts as success, and no empty archive is attached.
    if (count == 0)
        return true;
    log.logData("ZipFilename", zipFilename ? zipFilename : "");
    log.logDataInt("NumAttachments", count);
    StringBuffer archiveName(zipFilename ? zipFilename : "");
    archiveName.trimWhitespace();
    if (archiveName.getSize() == 0)
        archiveName.setString("attach.zip");

    // The archive is made and its part built before any attachment goes, so that a failure
    // leaves the e-mail as it was.
    ZipDn zip;
    for (int i = 0; i < count; ++i) {
        Email2 *part = email.getAttachment(i);
        StringBuffer name;
        part->getAttachmentFilename(name);
        std::string entryName = textOf(name);
        // A name that would leave the directory it is extracted to enters as its cleaned last
        // component.
        if (!FileSys::isSafeRelativePath(entryName.data(), entryName.size(), nullptr)) {
            std::string safe = AttachmentNames::safeLeaf(entryName);
            if (safe.empty())
                safe = kFallbackName;
            log.logInfo("An attachment's name is not a safe path in an archive; its cleaned last "
                        "component is used");
            log.logData("attachmentName", entryName.c_str());
            log.logData("entryName", safe.c_str());
            entryName = safe;
        }
        // A reference, not a copy. The attachments stay in the e-mail until the archive has been
        // written, so the bytes remain valid throughout the packing.
        const DataBuffer &body = part->getBodyDb();
        std::unique_ptr<ZipEntryDn> entry(
            zip.appendBytes(entryName.c_str(), body.getData2(), body.getSize()));
        if (!entry) {
            log.logError("Failed to add file to Zip archive");
            log.logData("failed_filename", entryName.c_str());
            passOnZipLog(zip, log);
            return false;
        }
        // Method 8 is Deflate in the zip format; level 6 is the usual middle setting between speed
        // and size.
        entry->put_CompressionMethod(8);
        entry->put_CompressionLevel(6);
        log.logData("added_file", entryName.c_str());
    }
    DataBuffer archive;
    if (!zip.WriteToMemory(archive)) {
        log.logError("Failed to write Zip to memory");
        passOnZipLog(zip, log);
        return false;
    }
    Email2 *zipPart = Email2::createDataAttachment(archiveName.getString(), nullptr,
                                                   archive.getData2(), archive.getSize());
    if (!zipPart) {
        log.logError("Failed to set Zip as an attachment");
        return false;
    }
    // The old attachments must go before the new part is added, or the archive would be dropped
    // along with them. From addAttachmentPart on, the e-mail holds zipPart and it is not deleted
    // here.
    email.dropAttachments();
    StringBuffer type;
    email.addAttachmentPart(zipPart, type);
    return true;
}

bool ClsEmail::UnzipAttachments() {
    FacadeContext ctx(*this, "UnzipAttachments");
    LogBase &log = getLog();
    Email2 &email = *getEmail2();
    // Taken once, before any file is added. Extracted files land behind this range, so a zip found
    // inside a zip is attached as it is and not expanded in turn.
    const int count = email.getNumAttachments();
    if (count == 0)
        return true;
    bool allExpanded = true;
    // Counts the bytes of archives already taken. The current archive is counted apart in
    // archiveTotal and added only on success, so one that fails uses up none of the limit for the
    // next.
    uint64_t expanded = 0;
    std::vector<int> done;
    for (int i = 0; i < count; ++i) {
        Email2 *part = email.getAttachment(i);
        if (!part || !hasZipExtension(*part))
            continue;
        StringBuffer archiveName;
        part->getAttachmentFilename(archiveName);
        LogContextExitor archiveCtx(log, "archive");
        log.logData("filename", archiveName.getString());
        const DataBuffer &body = part->getBodyDb();
        ZipDn zip;
        if (!zip.OpenFromMemory(body.getData2(), body.getSize())) {
            log.logError("The attachment is no Zip archive that can be opened; it stays");
            passOnZipLog(zip, log);
            allExpanded = false;
            continue;
        }
        // The archive's files are taken only once every entry expanded; else it stays whole.
        PendingParts files;
        uint64_t archiveTotal = 0;
        bool ok = true;
        const int numEntries = zip.get_NumEntries();
        for (int k = 0; k < numEntries && ok; ++k) {
            std::unique_ptr<ZipEntryDn> entry(zip.GetEntryByIndex(k));
            if (!entry) {
                ok = false;
                break;
            }
            // Directory entries give no attachment, and the files below them lose their path
            // further down.
            if (entry->get_IsDirectory())
                continue;
            XString entryName;
            entry->get_FileName(entryName);
            DataBuffer data;
            // The values are unsigned, so the min keeps the subtraction from wrapping round to a
            // huge number. With a limit of 100, 60 bytes expanded and 30 in this archive, room is
            // 10; at a total of 100 or more it is 0.
            const uint64_t room = m_unzipLimit - std::min(m_unzipLimit, expanded + archiveTotal);
            // An entry whose records already claim more than is left is not started: its
            // output would only be thrown away. The limit stops the others whatever they claim.
            const bool claimsTooMuch = entry->get_UncompressedLength() > room;
            if (claimsTooMuch || !entry->Inflate(data, room)) {
                log.logError("An entry of the archive did not expand (damaged, encrypted, or "
                             "past the size limit of one call); the archive stays");
                log.logData("entryName", entryName.getUtf8());
                log.logData("sizeLimit", std::to_string(m_unzipLimit).c_str());
                passOnZipLog(zip, log);
                ok = false;
                break;
            }
            archiveTotal += data.getSize();
            // An empty file is left out of the attachments but does not make the archive fail.
            if (data.getSize() == 0)
                continue;
            // An attachment has a name but no directory, so "docs/a.txt" comes out as "a.txt".
            std::string leaf = AttachmentNames::safeLeaf(entryName.getUtf8());
            if (leaf.empty())
                leaf = kFallbackName;
            Email2 *file =
                Email2::createDataAttachment(leaf.c_str(), nullptr, data.getData2(), data.getSize());
            if (!file) {
                ok = false;
                break;
            }
            files.parts.push_back(file);
        }
        // Leaving the pass here destroys files, which deletes the parts built so far; the e-mail
        // has not seen any of them.
        if (!ok) {
            allExpanded = false;
            continue;
        }
        expanded += archiveTotal;
        StringBuffer type;
        // The loop variable is a reference so that the null reaches the vector. Without it the
        // destructor of files would delete parts that the e-mail now holds.
        for (Email2 *&file : files.parts) {
            email.addAttachmentPart(file, type);
            file = nullptr;
        }
        // The indexes are stored in rising order, which the backward loop below relies on: with 1
        // and 3 stored, dropping 3 first leaves 1 pointing at the right attachment.
        done.push_back(i);
    }
    // New attachments went to the end, so the indexes of the archives still hold.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
        email.dropAttachment(*it);
    if (!allExpanded)
        log.logError("Not every Zip attachment was expanded");
    // False does not mean that the e-mail is unchanged: of two archives with one damaged, the good
    // one has been replaced by its files and the damaged one is still attached.
    return allExpanded;
}

} // namespace vantrel
