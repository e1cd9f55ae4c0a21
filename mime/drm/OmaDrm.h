#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class LogBase;

// An OMA DRM version 1 content file (DCF, OMA DRM Content Format 1.0): version byte, the
// lengths of content type and content URI (one byte each), those texts, HeadersLen and DataLen
// as uintvars, the textual headers, then the 16-byte IV and the AES-128-CBC ciphertext.
//
// A uintvar holds 7 bits per byte, most significant first, the top bit set on every byte but
// the last. The reader takes at most 5 bytes and no value beyond the bytes that follow.
class OmaDrm {
public:
    static constexpr uint32_t kIvSize = 16;
    static constexpr int kMaxUintvarBytes = 5;

    OmaDrm() = default;
    virtual ~OmaDrm() = default;

    int32_t version = 0;
    StringBuffer contentType;
    StringBuffer contentUri;
    StringBuffer headers;
    DataBuffer iv;
    DataBuffer encryptedData;

    // Parses a whole DCF into the fields; false, with every field unchanged, when the data is
    // not one.
    bool loadData(const DataBuffer &data);
    // Reads the whole file first (not logged); false when it cannot be read.
    bool loadFile(const char *utf8Path);
    // Writes the DCF (version 1). False, before anything is written, for a content type or URI
    // longer than 255 bytes or an IV that is not 16 bytes; a failed write keeps an old file.
    bool writeDcfFile(const char *utf8Path, LogBase &log) const;
    static void encodeUintvar(uint32_t value, DataBuffer &out);
};

} // namespace vantrel
