#pragma once
#include "foundation/core/ProgressEvent.h"

#include <cstdint>

namespace vantrel {

// The event sink of the archive operations: progress, abort checks, per-file questions and
// notices, and the begin and end of adding, writing and extracting. Every zip operation does
// nothing here; the public Zip class derives from it and raises its events. The slots follow
// ProgressEvent's, in the order declared below, and only ever grow at the end.
//
// Names are UTF-8; sizes are those of one entry, which a Zip record holds in 32 bits. The out
// flags may be null; a handler sets them to exclude a file or to abort, and the archive code
// reads them after each call.
class ZipCallback : public ProgressEvent {
public:
    ZipCallback() = default;
    ~ZipCallback() override;

    // Percentages go to WriteZipPercentDone while writing, else to UnzipPercentDone.
    void percentDone(int32_t percent, bool *abort) override;
    void abortCheck(bool *abort) override;

    virtual void AbortCheck(bool *abort);
    virtual void WriteZipPercentDone(int32_t percent, bool *abort);
    virtual void UnzipPercentDone(int32_t percent, bool *abort);
    virtual void ToBeAdded(const char *path, uint32_t fileSize, bool *exclude);
    virtual void DirToBeAdded(const char *path, bool *exclude);
    virtual void FileAdded(const char *path, uint32_t fileSize, bool *abort);
    virtual void ToBeZipped(const char *name, uint32_t fileSize, bool *exclude);
    virtual void FileZipped(const char *name, uint32_t fileSize, uint32_t compressedSize,
                            bool *abort);
    virtual void ToBeUnzipped(const char *name, uint32_t compressedSize, uint32_t fileSize,
                              bool isDirectory, bool *exclude);
    virtual void FileUnzipped(const char *name, uint32_t compressedSize, uint32_t fileSize,
                              bool isDirectory, bool *abort);
    virtual void AddFilesBegin();
    virtual void AddFilesEnd();
    virtual void WriteZipBegin();
    virtual void WriteZipEnd();
    virtual void UnzipBegin();
    virtual void UnzipEnd();

    // The archive code sets this before writing and clears it before extracting.
    void setWriting(bool writing) { m_writing = writing; }
    bool isWriting() const { return m_writing; }

private:
    bool m_writing = false;
};

} // namespace vantrel
