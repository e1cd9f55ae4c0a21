/*
 * Turns the notifications of a running archive operation into events on a Zip object, which is
 * found through its numeric id in one table for the whole process. A notification that expects an
 * answer clears the native flag, builds the event arguments, passes them through raise() and
 * writes what answer() picks back to the flag. The stored exception ties the calls together: once
 * a handler has thrown, raise() does nothing more and answer() gives the fixed value of each
 * notification, until rethrowHandlerException() clears the state.
 */
#include "binding/runtime/ZipEventBridge.h"

#include "binding/runtime/VtMarshal.h"

#include <Vantrel/Zip.h>

namespace Vantrel {

// The table is made on the first call. The language runs the initialisation of a local static
// once, even when several threads arrive together.
EventTable<Zip> &zipEventTable() {
    // Never destroyed: a Zip destroyed during static destruction still leaves it.
    static auto *table = new EventTable<Zip>();
    return *table;
}

ZipEventBridge::~ZipEventBridge() = default;

void ZipEventBridge::rethrowHandlerException() {
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        // Cleared before the throw, because nothing after the throw runs: the sink can then raise
        // events again, and a second call does nothing.
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

template <class Member, class Args> void ZipEventBridge::raise(Member event, Args &args) noexcept {
    if (m_failure)
        return;
    // Looked up anew for each event instead of keeping a pointer, so a Zip that has left the table
    // in the meantime gets no event.
    Zip *zip = zipEventTable().lookup(m_zipId);
    if (zip == nullptr)
        return;
    try {
        (zip->*event).raise(*zip, args);
    } catch (...) {
        // This function is noexcept, so a handler's exception that got past here would end the
        // process through std::terminate.
        m_failure = std::current_exception();
    }
}

void ZipEventBridge::AbortCheck(bool *abort) {
    if (abort == nullptr)
        return;
    *abort = false;
    // Without a registered Zip the flag stays false and no arguments are built. A stored failure
    // must not take this exit: the abort has to be answered true even if the Zip has left the
    // table since.
    if (!m_failure && zipEventTable().lookup(m_zipId) == nullptr)
        return;
    AbortCheckEventArgs args;
    raise(&Zip::OnAbortCheck, args);
    *abort = answer(args.get_Abort(), true);
}

void ZipEventBridge::WriteZipPercentDone(int32_t percent, bool *abort) {
    if (abort != nullptr)
        *abort = false;
    WriteZipPercentDoneEventArgs args(percent);
    // Raised even when the flag pointer is null; only the handler's answer is then dropped.
    // AbortCheck differs: with a null pointer it raises nothing.
    raise(&Zip::OnWriteZipPercentDone, args);
    if (abort != nullptr)
        *abort = answer(args.get_Abort(), true);
}

void ZipEventBridge::UnzipPercentDone(int32_t percent, bool *abort) {
    if (abort != nullptr)
        *abort = false;
    UnzipPercentDoneEventArgs args(percent);
    raise(&Zip::OnUnzipPercentDone, args);
    if (abort != nullptr)
        *abort = answer(args.get_Abort(), true);
}

void ZipEventBridge::ToBeAdded(const char *path, uint32_t fileSize, bool *exclude) {
    if (exclude != nullptr)
        *exclude = false;
    ToBeAddedEventArgs args(VtMarshal::Utf8ToString(path), fileSize);
    raise(&Zip::OnToBeAdded, args);
    if (exclude != nullptr)
        *exclude = answer(args.get_Exclude(), true);
}

void ZipEventBridge::DirToBeAdded(const char *path, bool *exclude) {
    if (exclude != nullptr)
        *exclude = false;
    DirToBeAddedEventArgs args(VtMarshal::Utf8ToString(path));
    raise(&Zip::OnDirToBeAdded, args);
    if (exclude != nullptr)
        *exclude = answer(args.get_Exclude(), true);
}

void ZipEventBridge::FileAdded(const char *path, uint32_t fileSize, bool *abort) {
    if (abort != nullptr)
        *abort = false;
    FileAddedEventArgs args(VtMarshal::Utf8ToString(path), fileSize);
    raise(&Zip::OnFileAdded, args);
    if (abort != nullptr)
        *abort = answer(args.get_Abort(), true);
}

void ZipEventBridge::ToBeZipped(const char *name, uint32_t fileSize, bool *exclude) {
    if (exclude != nullptr)
        *exclude = false;
    ToBeZippedEventArgs args(VtMarshal::Utf8ToString(name), fileSize);
    raise(&Zip::OnToBeZipped, args);
    // Kept after a failure: the write stops at the entry's FileZipped and discards its file.
    if (exclude != nullptr)
        *exclude = answer(args.get_Exclude(), false);
}

void ZipEventBridge::FileZipped(const char *name, uint32_t fileSize, uint32_t compressedSize,
                                bool *abort) {
    if (abort != nullptr)
        *abort = false;
    FileZippedEventArgs args(VtMarshal::Utf8ToString(name), fileSize, compressedSize);
    raise(&Zip::OnFileZipped, args);
    if (abort != nullptr)
        *abort = answer(args.get_Abort(), true);
}

// The compressed size comes before the full size here, the reverse of FileZipped; both are
// uint32_t, so the compiler does not notice a swap.
void ZipEventBridge::ToBeUnzipped(const char *name, uint32_t compressedSize, uint32_t fileSize,
                                  bool isDirectory, bool *exclude) {
    if (exclude != nullptr)
        *exclude = false;
    ToBeUnzippedEventArgs args(VtMarshal::Utf8ToString(name), compressedSize, fileSize,
                               isDirectory);
    raise(&Zip::OnToBeUnzipped, args);
    if (exclude != nullptr)
        *exclude = answer(args.get_Exclude(), true);
}

void ZipEventBridge::FileUnzipped(const char *name, uint32_t compressedSize, uint32_t fileSize,
                                  bool isDirectory, bool *abort) {
    if (abort != nullptr)
        *abort = false;
    FileUnzippedEventArgs args(VtMarshal::Utf8ToString(name), compressedSize, fileSize,
                               isDirectory);
    raise(&Zip::OnFileUnzipped, args);
    if (abort != nullptr)
        *abort = answer(args.get_Abort(), true);
}

// The begin and end notifications have no flag to answer. An exception from one of their handlers
// therefore takes effect at the next notification that has one, or when the caller rethrows it.
void ZipEventBridge::AddFilesBegin() {
    EventArgs args;
    raise(&Zip::OnAddFilesBegin, args);
}

void ZipEventBridge::AddFilesEnd() {
    EventArgs args;
    raise(&Zip::OnAddFilesEnd, args);
}

void ZipEventBridge::WriteZipBegin() {
    EventArgs args;
    raise(&Zip::OnWriteZipBegin, args);
}

void ZipEventBridge::WriteZipEnd() {
    EventArgs args;
    raise(&Zip::OnWriteZipEnd, args);
}

void ZipEventBridge::UnzipBegin() {
    EventArgs args;
    raise(&Zip::OnUnzipBegin, args);
}

void ZipEventBridge::UnzipEnd() {
    EventArgs args;
    raise(&Zip::OnUnzipEnd, args);
}

} // namespace Vantrel
