// The Email facade: the e-mail written as an .eml file, as its XML form and as a temporary web
// archive of its HTML view.
#include "include/mime/ClsEmail.h"

#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"

#include <memory>

namespace vantrel {

namespace {

// The trimmed name; false, logged, when nothing is left.
bool fileNameOf(const char *path, StringBuffer &out, LogBase &log) {
    out.setString(path ? path : "");
    out.trimWhitespace();
    if (out.getSize() == 0) {
        log.logError("The filename parameter is missing");
        return false;
    }
    return true;
}

bool writeText(const StringBuffer &name, const StringBuffer &text, LogBase &log) {
    return FileSys::writeFileUtf8(name.getString(), text.getString(),
                                  static_cast<uint64_t>(text.getSize()), &log);
}

} // namespace

bool ClsEmail::SaveEmlX(XString &path) {
    return SaveEml(path.getUtf8());
}

bool ClsEmail::SaveEml(const char *path) {
    FacadeContext ctx(*this, "SaveEml");
    LogBase &log = getLog();
    StringBuffer name;
    if (!fileNameOf(path, name, log))
        return false;
    Email2 &email = *getEmail2();
    StringBuffer text;
    email.getMime(&email, text, nullptr, &log, 0, false);
    // The file is a saved message, no longer one waiting to be sent; the text already rendered
    // keeps the field.
    email.removeHeaderField("X-Unsent");
    if (!writeText(name, text, log)) {
        log.logError("Failed to write EML file.");
        return false;
    }
    return true;
}

bool ClsEmail::SaveXmlX(XString &path) {
    return SaveXml(path.getUtf8());
}

bool ClsEmail::SaveXml(const char *path) {
    FacadeContext ctx(*this, "SaveXml");
    LogBase &log = getLog();
    StringBuffer name;
    if (!fileNameOf(path, name, log))
        return false;
    StringBuffer xml;
    getEmail2()->getXml(xml, true, &log);
    // The XML form brings its own declaration; a second one would make the file ill-formed.
    StringBuffer text;
    if (!xml.beginsWith("<?xml"))
        text.append("<?xml version=\"1.0\" ?>\n");
    text.appendSb(xml);
    text.toLF();
    return writeText(name, text, log);
}

bool ClsEmail::CreateTempMhtX(XString &inPath, XString &outPath) {
    StringBuffer written;
    const bool ok = CreateTempMht(inPath.getUtf8(), written);
    outPath.setFromUtf8(written.getString());
    return ok;
}

bool ClsEmail::CreateTempMht(const char *inPath, StringBuffer &outPath) {
    FacadeContext ctx(*this, "CreateTempMht");
    LogBase &log = getLog();
    outPath.clear();
    StringBuffer name(inPath ? inPath : "");
    name.trimWhitespace();

    std::unique_ptr<Email2> view(getEmail2()->createHtmlView(&log));
    if (!view) {
        log.logError("Failed to make the HTML view of the email");
        return false;
    }
    StringBuffer text;
    view->getMime(view.get(), text, nullptr, &log, 0, false);
    view.reset();

    if (name.getSize() > 0) {
        if (!writeText(name, text, log))
            return false;
        outPath.setSb(name);
        return true;
    }
    // A name of our own: the file is made exclusively (mode 0600, never through a symlink) and
    // written through the descriptor that made it, so no other file can take its place.
    StringBuffer tempPath;
    platform::File file;
    if (!FileSys::createTempFileUtf8("tmpMht.mht", "", tempPath, file)) {
        log.logError("Failed to create a temporary file");
        log.logData("osErrorInfo", platform::errorText(platform::getLastError()).c_str());
        return false;
    }
    if (!file.writeAll(text.getString(), static_cast<uint64_t>(text.getSize()))) {
        log.logError("Failed to write the temporary file");
        log.logData("osErrorInfo", platform::errorText(platform::getLastError()).c_str());
        file.close();
        platform::deleteFile(tempPath.getString());
        return false;
    }
    file.close();
    outPath.setSb(tempPath);
    return true;
}

} // namespace vantrel
