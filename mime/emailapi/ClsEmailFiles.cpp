// The Email facade: attachments and related items written as files into a directory.
//
// A file is only ever made inside the target directory: its name is the cleaned last component
// of the part's name, it is created beneath the directory's descriptor without following a
// symlink, and it appears complete under its name (a replaced file is swapped by a rename).
#include "include/mime/ClsEmail.h"

#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"
#include "mime/emailapi/AttachmentNames.h"
#include "platform/files/BeneathDir.h"
#include "platform/system/OsError.h"

#include <string>

namespace vantrel {

namespace {

std::string textOf(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

void logOsError(LogBase &log) {
    log.logData("osErrorInfo", platform::errorText(platform::getLastError()).c_str());
}

// The trimmed directory, made with its parents when missing, opened for the files to come.
// An empty directory is the current one.
bool openTarget(const char *directory, std::string &dir, platform::BeneathDir &root,
                LogBase &log) {
    StringBuffer trimmed(directory ? directory : "");
    trimmed.trimWhitespace();
    dir = textOf(trimmed);
    if ((!dir.empty() && !ensureDirectory(dir.c_str(), &log)) ||
        !root.open(dir.empty() ? "." : dir.c_str())) {
        log.logError("Directory does not exist");
        log.logData("directory", dir.c_str());
        return false;
    }
    if (dir.empty())
        dir.push_back('.');
    return true;
}

// Writes the part's body as `leaf` in the directory. A name that is taken (when existing files
// are kept) or that this call wrote before gets a new name beside it, which becomes the part's
// file name and `leaf`; `renamed` tells so.
bool writeBody(Email2 &part, const std::string &dir, const platform::BeneathDir &root,
               std::string &leaf, bool overwrite, std::set<std::string> *written, bool &renamed,
               LogBase &log) {
    renamed = false;
    const bool writtenBefore = written && written->count(leaf) > 0;
    std::string placeholder;
    if (writtenBefore || (!overwrite && root.exists(leaf))) {
        StringBuffer path;
        if (!FileSys::getTempFilenameInDir(leaf.c_str(), dir.c_str(), path)) {
            log.logError("Failed to make a new file name in the directory");
            logOsError(log);
            log.logData("filename", leaf.c_str());
            return false;
        }
        // The new name is held by an empty file until the complete one replaces it.
        placeholder = textOf(path);
        leaf = AttachmentNames::lastComponent(placeholder);
        part.setAttachmentFilename(leaf.c_str());
        renamed = true;
    }
    platform::BeneathFile file;
    const DataBuffer &body = part.getBodyDb();
    bool ok = file.create(root, leaf, true);
    if (!ok) {
        log.logError("Failed to open file for write");
        logOsError(log);
    } else if (!(ok = file.file().writeAll(body.getData2(), body.getSize()))) {
        log.logError("Failed to write the file");
        logOsError(log);
        file.abandon();
    } else if (!(ok = file.commit(false, nullptr))) {
        log.logError("Failed to finish the file");
        logOsError(log);
    }
    if (!ok) {
        log.logData("filename", leaf.c_str());
        if (!placeholder.empty())
            FileSys::deleteFileUtf8(placeholder.c_str(), nullptr);
        return false;
    }
    if (written)
        written->insert(leaf);
    return true;
}

// The part's file name cleaned (the part takes the cleaned name) and its last component.
std::string cleanedLeaf(Email2 &part) {
    StringBuffer name;
    part.getAttachmentFilename(name);
    const std::string original = textOf(name);
    const std::string cleaned = AttachmentNames::clean(original);
    if (cleaned != original)
        part.setAttachmentFilename(cleaned.c_str());
    return AttachmentNames::lastComponent(cleaned);
}

} // namespace

bool ClsEmail::SaveAttachedFileX(int index, XString &directory) {
    return SaveAttachedFile(index, directory.getUtf8());
}

bool ClsEmail::SaveAttachedFile(int index, const char *directory) {
    return saveAttachment(index, directory, nullptr);
}

bool ClsEmail::saveAttachment(int index, const char *directory, std::set<std::string> *written) {
    LogBase &log = getLog();
    LogContextExitor ctx(log, "SaveAttachedFile");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    std::string dir;
    platform::BeneathDir root;
    if (!openTarget(directory, dir, root, log))
        return false;
    std::string leaf = cleanedLeaf(*part);
    if (!AttachmentNames::isUsable(leaf)) {
        log.logError("The attachment's file name leaves no name to write");
        StringBuffer name;
        part->getAttachmentFilename(name);
        log.logData("filename", name.getString());
        return false;
    }
    bool renamed = false;
    if (!writeBody(*part, dir, root, leaf, getEmail2()->getOverwriteExisting(), written, renamed,
                   log))
        return false;
    log.logData("saved", leaf.c_str());
    return true;
}

bool ClsEmail::SaveAllAttachmentsX(XString &directory) {
    return SaveAllAttachments(directory.getUtf8());
}

bool ClsEmail::SaveAllAttachments(const char *directory) {
    FacadeContext ctx(*this, "SaveAllAttachments");
    const int count = getEmail2()->getNumAttachments();
    if (count == 0) {
        getLog().logInfo("No attachments to save.");
        return true;
    }
    // Two attachments of one name both survive, whatever the overwrite setting.
    std::set<std::string> written;
    int saved = 0;
    for (int i = 0; i < count; ++i)
        if (saveAttachment(i, directory, &written))
            ++saved;
    getLog().logDataInt("numSaved", saved);
    return saved == count;
}

bool ClsEmail::SaveRelatedItem(int index, XString &directory) {
    return SaveRelatedItemUtf8(index, directory.getUtf8());
}

bool ClsEmail::SaveRelatedItemUtf8(int index, const char *directory) {
    FacadeContext ctx(*this, "SaveRelatedItem");
    LogBase &log = getLog();
    Email2 *part = relatedItemAt(index);
    if (!part)
        return false;
    std::string dir;
    platform::BeneathDir root;
    if (!openTarget(directory, dir, root, log))
        return false;
    // A name that leaves nothing to write falls back on the name parameter, the content
    // location and finally a name made from the index.
    std::string leaf = cleanedLeaf(*part);
    if (!AttachmentNames::isUsable(leaf)) {
        StringBuffer name, location;
        part->getNameParam(name);
        part->getHeaderField("content-location", location);
        leaf = AttachmentNames::safeLeaf(textOf(name));
        if (leaf.empty())
            leaf = AttachmentNames::safeLeaf(textOf(location));
        if (leaf.empty())
            leaf = "relatedItem" + std::to_string(index);
    }
    bool renamed = false;
    if (!writeBody(*part, dir, root, leaf, getEmail2()->getOverwriteExisting(), nullptr, renamed,
                   log))
        return false;
    if (renamed)
        log.logData("filename", leaf.c_str());
    return true;
}

bool ClsEmail::get_OverwriteExisting() {
    return getEmail2()->getOverwriteExisting();
}

void ClsEmail::put_OverwriteExisting(bool on) {
    getEmail2()->setOverwriteExisting(on);
}

} // namespace vantrel
