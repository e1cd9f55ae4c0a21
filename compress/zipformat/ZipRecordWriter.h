// Writes the records of a Zip archive (PKWARE APPNOTE.TXT, 32-bit form, no zip64).
#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;
class Output;
struct ZipCentralHeader;
struct ZipLocalHeader;

// Writes one archive's records to an output in order: each entry's local header, name, extra
// field and data; then the central records; then the end record. It keeps the running offset
// in 64 bits and the count of central records, and refuses, never wraps, a value that its
// field cannot hold: more than 65535 entries, a size or offset of 4 GiB or more, a name, extra
// field or comment over 65535 bytes. A refused record writes nothing.
class ZipRecordWriter {
public:
    // `startOffset` is where the archive starts in the output: 0, or the length of the file it
    // is appended to. The output's positions count from the same origin.
    explicit ZipRecordWriter(Output &out, uint64_t startOffset = 0);

    // The offset of the next byte written.
    uint64_t offset() const { return m_offset; }
    uint32_t centralCount() const { return m_centralCount; }

    // The header (its name and extra lengths taken from the bytes given), the name and the
    // extra field at the running offset, which `headerOffset` receives.
    bool writeLocalHeader(const ZipLocalHeader &header, const unsigned char *name,
                          uint32_t nameLength, const unsigned char *extra, uint32_t extraLength,
                          uint64_t &headerOffset, LogBase &log);
    // Entry data through the writer.
    bool writeData(const void *data, uint32_t length, LogBase &log);
    // Entry data that the caller wrote to the output itself.
    bool noteDataWritten(uint64_t length, LogBase &log);
    // Seeks back to a local header written before, writes it again (and the extra field, when
    // given, which must keep its length), then returns to the end.
    bool rewriteLocalHeader(uint64_t headerOffset, const ZipLocalHeader &header,
                            const unsigned char *extra, uint32_t extraLength, LogBase &log);
    // One central record with its name, extra field and comment. The first one marks the start
    // of the central directory.
    bool writeCentralHeader(const ZipCentralHeader &header, const unsigned char *name,
                            uint32_t nameLength, const unsigned char *extra, uint32_t extraLength,
                            const unsigned char *comment, uint32_t commentLength, LogBase &log);
    // The end record with the count, size and start of the central directory, and the comment.
    bool writeEndRecord(const unsigned char *comment, uint32_t commentLength, LogBase &log);

private:
    bool put(const void *data, uint32_t length, LogBase &log);

    Output &m_out;
    uint64_t m_offset;
    // Where the central directory starts; meaningful once a central record or the end record
    // was written.
    uint64_t m_directoryStart = 0;
    bool m_inDirectory = false;
    uint32_t m_centralCount = 0;
};

} // namespace vantrel
