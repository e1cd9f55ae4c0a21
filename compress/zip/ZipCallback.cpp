/*
 * Routes the general progress events to the zip-specific slots, with the writing flag choosing
 * which percentage slot receives them. The slots have empty default bodies, so a derived class
 * overrides just the ones it needs.
 */
#include "compress/zip/ZipCallback.h"

namespace vantrel {

ZipCallback::~ZipCallback() = default;

void ZipCallback::percentDone(int32_t percent, bool *abort) {
    if (m_writing)
        WriteZipPercentDone(percent, abort);
    else
        UnzipPercentDone(percent, abort);
}

void ZipCallback::abortCheck(bool *abort) {
    AbortCheck(abort);
}

// The empty bodies leave the out flags untouched, so a caller must set its flag to false before
// the call.
void ZipCallback::AbortCheck(bool *) {}
void ZipCallback::WriteZipPercentDone(int32_t, bool *) {}
void ZipCallback::UnzipPercentDone(int32_t, bool *) {}
void ZipCallback::ToBeAdded(const char *, uint32_t, bool *) {}
void ZipCallback::DirToBeAdded(const char *, bool *) {}
void ZipCallback::FileAdded(const char *, uint32_t, bool *) {}
void ZipCallback::ToBeZipped(const char *, uint32_t, bool *) {}
void ZipCallback::FileZipped(const char *, uint32_t, uint32_t, bool *) {}
void ZipCallback::ToBeUnzipped(const char *, uint32_t, uint32_t, bool, bool *) {}
void ZipCallback::FileUnzipped(const char *, uint32_t, uint32_t, bool, bool *) {}
void ZipCallback::AddFilesBegin() {}
void ZipCallback::AddFilesEnd() {}
void ZipCallback::WriteZipBegin() {}
void ZipCallback::WriteZipEnd() {}
void ZipCallback::UnzipBegin() {}
void ZipCallback::UnzipEnd() {}

} // namespace vantrel
