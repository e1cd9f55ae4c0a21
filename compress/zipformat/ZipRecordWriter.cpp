/*
 * Appends archive records to an output while counting the bytes, so that the offsets stored in the
 * records match where they landed. Appended bytes go through put, or are reported with
 * noteDataWritten when the caller wrote them itself; missing such a report would shift every later
 * offset. Local headers and data come first, then the central records, then the end record, whose
 * directory size is simply the distance from the first central record. Only rewriteLocalHeader
 * moves back in the output, and it leaves the running offset as it was.
 */
#include "compress/zipformat/ZipRecordWriter.h"

#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipEndRecord.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/Output.h"

namespace vantrel {

ZipRecordWriter::ZipRecordWriter(Output &out, uint64_t startOffset)
    : m_out(out), m_offset(startOffset) {}

bool ZipRecordWriter::put(const void *data, uint32_t length, LogBase &log) {
    // Empty parts succeed before the null check, so an absent extra field or comment can be passed
    // as null with length 0.
    if (length == 0)
        return true;
    if (!data || m_out.write(data, 1, length) != length) {
        log.logError("Failed to write Zip archive data");
        return false;
    }
    // The offset advances only after a complete write; after a failed one it no longer tells how
    // much reached the output.
    m_offset += length;
    return true;
}

bool ZipRecordWriter::writeLocalHeader(const ZipLocalHeader &header, const unsigned char *name,
                                       uint32_t nameLength, const unsigned char *extra,
                                       uint32_t extraLength, uint64_t &headerOffset, LogBase &log) {
    if (!ZipFormat::checkSize(m_offset, "relativeOffset", log))
        return false;
    // The lengths are set in a copy, so the caller's header keeps its own values and the written
    // ones match the bytes that follow.
    ZipLocalHeader h = header;
    h.fileNameLen = nameLength;
    h.extraFieldLen = extraLength;
    unsigned char bytes[ZipFormat::kLocalHeaderSize];
    if (!h.serialize(bytes, log))
        return false;
    headerOffset = m_offset;
    return put(bytes, sizeof bytes, log) && put(name, nameLength, log) &&
           put(extra, extraLength, log);
}

bool ZipRecordWriter::writeData(const void *data, uint32_t length, LogBase &log) {
    return put(data, length, log);
}

bool ZipRecordWriter::noteDataWritten(uint64_t length, LogBase &log) {
    // The bytes are already in the output, so they are counted even when the check then fails.
    m_offset += length;
    return ZipFormat::checkSize(m_offset, "entry data", log);
}

bool ZipRecordWriter::rewriteLocalHeader(uint64_t headerOffset, const ZipLocalHeader &header,
                                         const unsigned char *extra, uint32_t extraLength,
                                         LogBase &log) {
    unsigned char bytes[ZipFormat::kLocalHeaderSize];
    if (!header.serialize(bytes, log) || !ZipFormat::checkSize(headerOffset, "relativeOffset", log))
        return false;
    // Unlike writeLocalHeader, this takes the name and extra lengths from the header itself, so
    // the caller must have filled them in as first written. A different length would overwrite the
    // entry data or leave a gap before it.
    if (extra && extraLength != header.extraFieldLen) {
        log.logError("The rewritten extra field must keep its length");
        return false;
    }
    const uint64_t end = m_offset;
    bool ok = m_out.seek(static_cast<uint32_t>(headerOffset)) &&
              m_out.write(bytes, 1, sizeof bytes) == sizeof bytes;
    if (ok && extra && extraLength > 0) {
        // The name is stepped over, not rewritten: with a header at 100 and an 8-byte name, the
        // extra field is at 100 + 30 + 8 = 138.
        ok = m_out.seek(static_cast<uint32_t>(headerOffset + sizeof bytes + header.fileNameLen)) &&
             m_out.write(extra, 1, extraLength) == extraLength;
    }
    // The return to the end is tried even after a failed write, because later records are appended
    // wherever the output stands.
    if (!m_out.seekToEnd())
        ok = false;
    if (!ok) {
        log.logError("Failed to rewrite a Zip local header");
        return false;
    }
    m_offset = end;
    return true;
}

bool ZipRecordWriter::writeCentralHeader(const ZipCentralHeader &header, const unsigned char *name,
                                         uint32_t nameLength, const unsigned char *extra,
                                         uint32_t extraLength, const unsigned char *comment,
                                         uint32_t commentLength, LogBase &log) {
    // The count is tested as it would be after this record, in 64 bits so that the addition cannot
    // wrap: entry 65535 passes and 65536 is refused.
    if (!ZipFormat::checkEntryCount(uint64_t{m_centralCount} + 1, log))
        return false;
    if (!m_inDirectory) {
        if (!ZipFormat::checkSize(m_offset, "directoryOffset", log))
            return false;
        m_directoryStart = m_offset;
        m_inDirectory = true;
    }
    ZipCentralHeader h = header;
    h.fileNameLen = nameLength;
    h.extraFieldLen = extraLength;
    h.commentLen = commentLength;
    unsigned char bytes[ZipFormat::kCentralHeaderSize];
    if (!h.serialize(bytes, log))
        return false;
    if (!put(bytes, sizeof bytes, log) || !put(name, nameLength, log) ||
        !put(extra, extraLength, log) || !put(comment, commentLength, log))
        return false;
    // Counted only once all four parts are out, so the end record does not include a record that
    // failed halfway.
    ++m_centralCount;
    return true;
}

bool ZipRecordWriter::writeEndRecord(const unsigned char *comment, uint32_t commentLength,
                                     LogBase &log) {
    // With no central records the directory is empty: its size comes out as 0 and its start is the
    // end record's own offset.
    if (!m_inDirectory)
        m_directoryStart = m_offset;
    ZipEndRecord end;
    end.entriesOnDisk = m_centralCount;
    end.totalEntries = m_centralCount;
    end.directorySize = m_offset - m_directoryStart;
    end.directoryOffset = m_directoryStart;
    end.commentLen = commentLength;
    unsigned char bytes[ZipFormat::kEndRecordSize];
    if (!end.serialize(bytes, log))
        return false;
    return put(bytes, sizeof bytes, log) && put(comment, commentLength, log);
}

} // namespace vantrel
