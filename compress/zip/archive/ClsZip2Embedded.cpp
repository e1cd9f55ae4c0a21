// Zips carried inside executables and the stub self-extractor: both need the executable editor,
// which is not built yet, so each operation logs what it was given and why it fails.
#include "include/ClsZip2.h"

#include "foundation/text/XString.h"

namespace vantrel {

namespace {

bool refuse(LogBase &log) {
    log.logError("Executables cannot be edited: the executable editor is not built yet");
    return false;
}

} // namespace

bool ClsZip2::AddEmbedded(XString &exePath, XString &resourceName, XString &zipPath) {
    FacadeContext ctx(*this, "AddEmbedded");
    LogBase &log = getLog();
    log.logData("exePath", exePath.getUtf8());
    log.logData("resourceName", resourceName.getUtf8());
    log.logData("zipPath", zipPath.getUtf8());
    return refuse(log);
}

bool ClsZip2::ReplaceEmbedded(XString &exePath, XString &resourceName, XString &zipPath) {
    FacadeContext ctx(*this, "ReplaceEmbedded");
    LogBase &log = getLog();
    log.logData("exePath", exePath.getUtf8());
    log.logData("resourceName", resourceName.getUtf8());
    log.logData("zipPath", zipPath.getUtf8());
    return refuse(log);
}

bool ClsZip2::RemoveEmbedded(XString &exePath, XString &resourceName) {
    FacadeContext ctx(*this, "RemoveEmbedded");
    LogBase &log = getLog();
    log.logData("exePath", exePath.getUtf8());
    log.logData("resourceName", resourceName.getUtf8());
    return refuse(log);
}

bool ClsZip2::OpenEmbedded(XString &exePath, XString &resourceName) {
    FacadeContext ctx(*this, "OpenEmbedded");
    LogBase &log = getLog();
    log.logData("exePath", exePath.getUtf8());
    log.logData("resourceName", resourceName.getUtf8());
    return refuse(log);
}

bool ClsZip2::OpenMyEmbedded(XString &resourceName) {
    FacadeContext ctx(*this, "OpenMyEmbedded");
    LogBase &log = getLog();
    log.logData("resourceName", resourceName.getUtf8());
    return refuse(log);
}

bool ClsZip2::WriteExe2(XString &stubPath, XString &exePath, bool, int32_t, XString &,
                        ZipCallback *) {
    FacadeContext ctx(*this, "WriteExe2");
    LogBase &log = getLog();
    log.logData("stubPath", stubPath.getUtf8());
    log.logData("exePath", exePath.getUtf8());
    return refuse(log);
}

} // namespace vantrel
