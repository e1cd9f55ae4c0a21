/*
 * Compresses and expands byte buffers by way of a temporary in-memory zip that holds a single
 * entry. Both methods own the zip and the entry for the length of the call, and report failure
 * with a log line and false.
 */
#include "include/crypto/ClsCrypt.h"

#include "compress/zip/ZipDn.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"

#include <memory>

namespace vantrel {

namespace {

// The name of the one entry that carries the data.
constexpr const char kEntryName[] = "data.dat";

} // namespace

bool ClsCrypt::zipDeflate(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    std::unique_ptr<ZipDn> zip(ZipDn::CreateZipDn());
    if (!zip) {
        log.logError("Failed to create the in-memory zip");
        return false;
    }
    std::unique_ptr<ZipEntryDn> entry(zip->appendBytes(kEntryName, in.getData2(), in.getSize()));
    if (!entry || !entry->Copy(out)) {
        log.logError("Failed to compress the data");
        return false;
    }
    return true;
}

bool ClsCrypt::zipInflate(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    std::unique_ptr<ZipDn> zip(ZipDn::CreateZipDn());
    if (!zip) {
        log.logError("Failed to create the in-memory zip");
        return false;
    }
    XString name;
    name.setFromUtf8(kEntryName);
    // Attaches the already compressed bytes under the same fixed name that zipDeflate uses, so
    // that Inflate has an entry to expand.
    std::unique_ptr<ZipEntryDn> entry(zip->AppendCompressed(name, in));
    if (!entry || !entry->Inflate(out)) {
        log.logError("Failed to expand the data");
        return false;
    }
    return true;
}

} // namespace vantrel
