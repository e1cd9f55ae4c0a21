#pragma once
#include "binding/runtime/EventTable.h"
#include "compress/zip/ZipCallback.h"

#include <cstdint>
#include <exception>

namespace Vantrel {

class Zip;

// The Zip objects whose events are on, and the Zip class lock.
EventTable<Zip> &zipEventTable();

// The event sink of one archive operation of a Zip with events on: every zip notification
// raises the Zip event of the same name on the object registered under the sink's id. The
// native flag is cleared before each event and set only when a handler answers Abort or
// Exclude; an id not in the table raises nothing and answers false.
//
// A handler's exception does not pass through the archive code: the sink keeps the first one,
// raises no further events and steers the operation to its next stop (every abort question
// answers true; files to be added or extracted are excluded, while an entry to be written is
// kept so the write reaches the abort that discards its temporary file). The caller rethrows
// it once the facade has returned.
class ZipEventBridge final : public vantrel::ZipCallback {
public:
    explicit ZipEventBridge(int32_t zipId = 0) noexcept : m_zipId(zipId) {}
    ~ZipEventBridge() override;

    void setMyZip(int32_t zipId) noexcept { m_zipId = zipId; }
    int32_t myZip() const noexcept { return m_zipId; }
    // Rethrows the exception a handler threw, if any.
    void rethrowHandlerException();

    void AbortCheck(bool *abort) override;
    void WriteZipPercentDone(int32_t percent, bool *abort) override;
    void UnzipPercentDone(int32_t percent, bool *abort) override;
    void ToBeAdded(const char *path, uint32_t fileSize, bool *exclude) override;
    void DirToBeAdded(const char *path, bool *exclude) override;
    void FileAdded(const char *path, uint32_t fileSize, bool *abort) override;
    void ToBeZipped(const char *name, uint32_t fileSize, bool *exclude) override;
    void FileZipped(const char *name, uint32_t fileSize, uint32_t compressedSize,
                    bool *abort) override;
    void ToBeUnzipped(const char *name, uint32_t compressedSize, uint32_t fileSize,
                      bool isDirectory, bool *exclude) override;
    void FileUnzipped(const char *name, uint32_t compressedSize, uint32_t fileSize,
                      bool isDirectory, bool *abort) override;
    void AddFilesBegin() override;
    void AddFilesEnd() override;
    void WriteZipBegin() override;
    void WriteZipEnd() override;
    void UnzipBegin() override;
    void UnzipEnd() override;

private:
    // Raises the event on the registered Zip, unless a handler threw before; a handler's
    // exception is kept.
    template <class Member, class Args> void raise(Member event, Args &args) noexcept;
    // The answer after an event: the handler's, or `afterFailure` once a handler threw.
    bool answer(bool handlers, bool afterFailure) const noexcept {
        return m_failure ? afterFailure : handlers;
    }

    int32_t m_zipId;
    std::exception_ptr m_failure;
};

} // namespace Vantrel
