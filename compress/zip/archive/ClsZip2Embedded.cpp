// Zips carried inside executables as named RCDATA resources (type 10, language 1): adding,
// replacing and removing them, and opening one as the archive without writing it to disk. The
// executable is edited with ExeImage and replaced by one rename of the new file written beside
// it, so a failure leaves it as it was.
#include "include/compress/ClsZip2.h"

#include "compress/exe/ExeImage.h"
#include "compress/exe/ExeResource.h"
#include "foundation/core/Memory.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/files/File.h"
#include "platform/files/LargePages.h"

#include <functional>
#include <memory>

namespace vantrel {

namespace {

void logOsError(LogBase &log) {
    StringBuffer err;
    err.appendLastWindowsError();
    log.logData("osErrorInfo", err.getString());
}

// Loads the executable, applies the change and replaces the executable by the edited image.
bool editExecutable(LogBase &log, const char *exePath,
                    const std::function<bool(ExeImage &)> &change) {
    std::unique_ptr<ExeImage> image(ExeImage::loadFile(exePath, &log));
    if (!image || !change(*image))
        return false;
    // A read-only executable cannot be deleted on Windows; it is not replaced here either.
    const uint32_t attributes = platform::getFileAttributes(exePath);
    if (attributes != platform::kInvalidFileAttributes &&
        (attributes & platform::kFileAttributeReadonly) != 0) {
        log.logData("filename", exePath);
        log.logError("Failed to delete existing EXE file");
        return false;
    }
    platform::FileReplacer out;
    // Never written in place: the image is read from the very file being replaced.
    if (!out.begin(exePath, -1, platform::FileReplacer::kReplaceStrict)) {
        logOsError(log);
        log.logData("filename", exePath);
        log.logError("Failed to create the new EXE file");
        return false;
    }
    if (!image->writeTo(out, exePath, nullptr, log)) {
        out.abandon();
        return false;
    }
    const std::string temp = out.tempPath();
    image.reset();
    if (!out.commit()) {
        logOsError(log);
        log.logData("fromFilename", temp.c_str());
        log.logData("toFilename", exePath);
        log.logError("Failed to move EXE file");
        return false;
    }
    return true;
}

} // namespace

bool ClsZip2::AddEmbedded(XString &exePath, XString &resourceName, XString &zipPath) {
    FacadeContext ctx(*this, "AddEmbedded");
    LogBase &log = getLog();
    const char *name = resourceName.getAnsi();
    const char *zip = zipPath.getUtf8();
    return editExecutable(log, exePath.getUtf8(), [&](ExeImage &image) {
        return image.addResourceFromFile(name, zip, &log);
    });
}

bool ClsZip2::AddEmbeddedFromMemory(XString &exePath, XString &resourceName, const void *data,
                                    uint32_t size) {
    FacadeContext ctx(*this, "AddEmbeddedFromMemory");
    LogBase &log = getLog();
    const char *name = resourceName.getAnsi();
    return editExecutable(log, exePath.getUtf8(), [&](ExeImage &image) {
        return image.addResourceData(name, data, size, &log);
    });
}

bool ClsZip2::ReplaceEmbedded(XString &exePath, XString &resourceName, XString &zipPath) {
    FacadeContext ctx(*this, "ReplaceEmbedded");
    LogBase &log = getLog();
    if (!FileSys::fileExistsUtf8(zipPath.getUtf8(), nullptr) ||
        !FileSys::fileExistsUtf8(exePath.getUtf8(), nullptr))
        return false;
    const char *name = resourceName.getAnsi();
    const char *zip = zipPath.getUtf8();
    return editExecutable(log, exePath.getUtf8(), [&](ExeImage &image) {
        image.removeNamedResource(name);
        return image.addResourceFromFile(name, zip, &log);
    });
}

bool ClsZip2::RemoveEmbedded(XString &exePath, XString &resourceName) {
    FacadeContext ctx(*this, "RemoveEmbedded");
    LogBase &log = getLog();
    if (!FileSys::fileExistsUtf8(exePath.getUtf8(), nullptr))
        return false;
    const char *name = resourceName.getAnsi();
    return editExecutable(log, exePath.getUtf8(), [&](ExeImage &image) {
        image.removeNamedResource(name);
        return true;
    });
}

bool ClsZip2::openEmbeddedFrom(ExeImage *image, XString &resourceName, bool own, XString *exePath) {
    LogBase &log = getLog();
    std::unique_ptr<ExeImage> held(image);
    if (!held) {
        if (own) {
            log.logError("Failed to open my EXE");
        } else {
            log.logError("Failed to open EXE");
            log.logData("exeFile", exePath->getUtf8());
        }
        return false;
    }
    const char *name = resourceName.getAnsi();
    ExeResource *leaf = held->findNamedResource(name);
    if (leaf == nullptr) {
        log.logError(own ? "Resource not found within my EXE" : "Resource not found within EXE");
        log.logData("resourceName", name);
        return false;
    }
    LogContextExitor inner(log, "OpenFromMemory");
    const uint32_t length = leaf->getDataSize();
    if (length == 0) {
        log.logError("Data length must be > 0");
        return false;
    }
    // The resource is read straight into the block the archive keeps, sized as OpenFromMemory
    // sizes its copy.
    auto *block = static_cast<unsigned char *>(vtAlloc(size_t{length} + 32));
    // A large archive fills fresh memory: large pages save most of the page faults.
    platform::adviseLargePages(block, length);
    if (!held->readResourceData(*leaf, block, log)) {
        vtFree(block);
        return false;
    }
    held.reset();
    return openZipMemory(block, length);
}

bool ClsZip2::OpenEmbedded(XString &exePath, XString &resourceName) {
    FacadeContext ctx(*this, "OpenEmbedded");
    rememberOpenedWith();
    return openEmbeddedFrom(ExeImage::loadFile(exePath.getUtf8(), &getLog()), resourceName, false,
                            &exePath);
}

bool ClsZip2::OpenMyEmbedded(XString &resourceName) {
    FacadeContext ctx(*this, "OpenMyEmbedded");
    rememberOpenedWith();
    return openEmbeddedFrom(ExeImage::loadMyExe(&getLog()), resourceName, true, nullptr);
}

} // namespace vantrel
