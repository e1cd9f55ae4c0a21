/*
 * Reads XMP packets out of a TIFF file's chain of IFDs, or writes a copy of the file with those
 * packets replaced, dropped or added. Both walks parse the header first, which fixes the byte
 * order used by the later reads and writes. Writing searches the chain once for the IFD that takes
 * new packets, then appends IFD after IFD, recursing into pointed-to directories. Positions are
 * not known in advance, so zeroed space is reserved and patched once the data behind it has been
 * placed. The set of visited IFD offsets, the XMP entry count and the IFD count are shared across
 * the recursion and reset for each run.
 */
#include "markup/xmp/Tiff.h"

#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/Output.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xmp/ImageSource.h"
#include "markup/xmp/XmpConstants.h"
#include "markup/xmp/XmpSlots.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace vantrel {

namespace {

constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagJpegInterchange = 513;
constexpr uint16_t kTagJpegInterchangeLength = 514;
constexpr uint16_t kTagIptc = 33723;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagInteropIfd = 40965;

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;

// Applied to XMP and IPTC values while reading. It also keeps a packet's size well within int,
// which the casts passed to appendN rely on.
constexpr uint64_t kMaxPacketBytes = 5000000;
// The 1000th distinct IFD is still accepted and the 1001st is refused. When writing, directories
// reached through pointers count towards the same limit.
constexpr size_t kMaxIfds = 1000;
// EXIF, GPS and interoperability IFDs hang at most two pointers below the image chain.
constexpr int kMaxIfdDepth = 4;

// Tags whose values hold file offsets that a rewrite cannot keep valid.
struct RefusedTag {
    uint16_t tag;
    const char *name;
};
// Checked for entries of the image chain and of nested IFDs alike, so a MakerNote inside an EXIF
// directory refuses the whole file. Values are otherwise copied byte for byte, and offsets stored
// inside them would still point to positions in the source.
constexpr RefusedTag kRefusedTags[] = {
    {288, "FreeOffsets"}, {330, "SubIFDs"},      {400, "GlobalParametersIFD"},
    {519, "JPEGQTables"}, {520, "JPEGDCTables"}, {521, "JPEGACTables"},
    {37500, "MakerNote"},
};

// Bytes per value for a TIFF field type. One-byte types and types not listed here both yield 1, so
// an entry of an unlisted type is measured, bounds-checked and copied as `count` bytes.
unsigned typeSize(uint16_t type) {
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case kTypeIfd:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 1;
    }
}

// Entries with these tags have their target directory rewritten and their field patched. Their old
// offset is therefore not treated as a plain value to copy.
bool isIfdPointer(uint16_t tag) {
    return tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd;
}

bool isOffsetArray(uint16_t tag) {
    return tag == kTagStripOffsets || tag == kTagTileOffsets;
}

void logTag(LogBase &log, const char *message, uint16_t tag) {
    log.logError(message);
    log.logDataInt("tag", tag);
}

// The output side of the rewrite: every failed step logs its message.
class TiffOutput {
public:
    TiffOutput(Output &out, LogBase &log) : m_out(out), m_log(log) {}

    uint32_t tell() { return m_out.tell(); }
    bool put(const void *data, uint64_t count, const char *failure) {
        // An empty write succeeds without touching the output, so callers may pass the data
        // pointer of an empty vector, which can be null.
        if (count == 0)
            return true;
        // The range test comes first because the cast would otherwise cut off the high bits of the
        // 64-bit count. A short write counts as a failure.
        if (count > 0xFFFFFFFFu || m_out.write(data, 1, static_cast<uint32_t>(count)) != count) {
            m_log.logError(failure);
            return false;
        }
        return true;
    }
    bool zeros(uint64_t count, const char *failure) {
        static const unsigned char none[4096] = {};
        while (count > 0) {
            // Long runs go out in pieces of at most 4096 bytes; 10000 zeros become writes of 4096,
            // 4096 and 1808.
            const uint64_t n = std::min<uint64_t>(count, sizeof none);
            if (!put(none, n, failure))
                return false;
            count -= n;
        }
        return true;
    }
    // A zero byte when the output position is odd: values and IFDs start on even offsets.
    bool even(const char *failure) { return (tell() & 1) == 0 || zeros(1, failure); }
    // Overwrites bytes already written, then returns to the end.
    bool patch(uint32_t at, const void *data, uint32_t count, const char *failure) {
        // Returning to the end is part of the contract: callers take tell() after a patch as the
        // place where the next data goes, and would overwrite earlier output if the position
        // stayed behind the patched field.
        if (!m_out.seek(at) || !put(data, count, failure) || !m_out.seekToEnd()) {
            m_log.logError(failure);
            return false;
        }
        return true;
    }
    // Copies `count` source bytes from `offset` on to the output.
    bool copy(ImageSource &source, uint64_t offset, uint64_t count) {
        // Moves the source position, so code that parses the source afterwards has to seek again
        // first.
        if (!source.seek(offset)) {
            m_log.logError("TIFF write failure (14)");
            return false;
        }
        bool writeFailed = false;
        if (!source.copyTo(m_out, count, writeFailed)) {
            m_log.logError(writeFailed ? "TIFF write failure (12)" : "TIFF read failure (13)");
            return false;
        }
        return true;
    }

private:
    // Both members are borrowed references and the class keeps no position of its own. Several
    // instances can therefore wrap the same output, as writeChain and rewriteIfd do while they
    // recurse.
    Output &m_out;
    LogBase &m_log;
};

} // namespace

Tiff::~Tiff() = default;

// Widened to 64 bits before multiplying: a count of 0xFFFFFFFF with 8-byte values gives about 34
// billion, which would wrap in 32 bits and slip past the range checks built on this size.
uint64_t Tiff::Entry::size() const {
    return static_cast<uint64_t>(count) * typeSize(type);
}

bool Tiff::readU16(ImageSource &source, uint16_t &out) {
    unsigned char b[2];
    if (!source.read(b, 2))
        return false;
    out = m_littleEndian ? static_cast<uint16_t>(b[0] | b[1] << 8)
                         : static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool Tiff::readU32(ImageSource &source, uint32_t &out) {
    unsigned char b[4];
    if (!source.read(b, 4))
        return false;
    out = m_littleEndian ? (static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                            static_cast<uint32_t>(b[1]) << 8 | b[0])
                         : (static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                            static_cast<uint32_t>(b[2]) << 8 | b[3]);
    return true;
}

// Interprets the raw field as one 32-bit number in the file's byte order, whatever the entry's
// type. The result is an offset only when the value does not fit the field or the tag is a
// pointer; for inline SHORTs or bytes it has no meaning.
uint32_t Tiff::fieldU32(const Entry &entry) const {
    const unsigned char *b = entry.field;
    return m_littleEndian ? (static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                             static_cast<uint32_t>(b[1]) << 8 | b[0])
                          : (static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                             static_cast<uint32_t>(b[2]) << 8 | b[3]);
}

void Tiff::putU16(unsigned char *p, uint16_t v) const {
    if (m_littleEndian) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    } else {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }
}

// Stores the lowest byte first or last according to the source's order: 8 becomes 08 00 00 00 in a
// little-endian file and 00 00 00 08 in a big-endian one.
void Tiff::putU32(unsigned char *p, uint32_t v) const {
    for (int i = 0; i < 4; ++i)
        p[m_littleEndian ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

// On success the source stands at the first IFD. readXmp relies on that for its first readIfd,
// while the writing path seeks there again itself.
bool Tiff::readHeader(ImageSource &source, uint32_t &firstIfd, LogBase &log) {
    uint8_t first = 0;
    uint8_t second = 0;
    if (!source.readByte(first)) {
        log.logError("Failed to input 1st byte of TIFF file");
        return false;
    }
    if (!source.readByte(second)) {
        log.logError("Failed to input 2nd byte of TIFF file");
        return false;
    }
    // Has to be set before the next read, since readU16 and readU32 depend on it. The bytes 2A 00
    // give 42 in little-endian order but 10752 in big-endian order, which the magic test below
    // rejects.
    m_littleEndian = first == 'I';
    uint16_t magic = 0;
    if (!readU16(source, magic)) {
        log.logError("Failed to input 2nd word of TIFF file");
        return false;
    }
    if (magic != 42) {
        log.logError("Invalid TIFF file.  Did not find 42.");
        return false;
    }
    if (!readU32(source, firstIfd)) {
        log.logError("Failed to input 1st IFD offset");
        return false;
    }
    if (!source.seek(firstIfd)) {
        log.logError("Failed to seek to 1st IFD offset");
        log.logDataInt("offset", static_cast<int>(firstIfd));
        return false;
    }
    return true;
}

bool Tiff::noteIfd(uint32_t offset, LogBase &log) {
    // The insertion doubles as the loop test: a chain 8 -> 200 -> 8 fails when 8 comes up again.
    // During writing the set spans nested directories too, so an IFD reachable from two places is
    // refused as well as a true loop.
    if (!m_ifdsMet.insert(offset).second) {
        log.logError("TIFF IFD met twice: the IFD offsets form a loop");
        log.logData("offset", std::to_string(offset).c_str());
        return false;
    }
    if (m_ifdsMet.size() > kMaxIfds) {
        log.logError("TIFF file has more than 1000 IFDs");
        return false;
    }
    return true;
}

bool Tiff::readIfd(ImageSource &source, Ifd &ifd, LogBase &log) {
    uint16_t count = 0;
    if (!readU16(source, count)) {
        log.logError("Failed to read num entries in IFD");
        return false;
    }
    // The whole directory must lie inside the file before anything is allocated for it.
    if (source.size() - source.tell() < static_cast<uint64_t>(count) * 12) {
        log.logError("Failed to read tag in IFD");
        log.logDataInt("numEntries", count);
        return false;
    }
    // Each entry takes 12 bytes: tag 2, type 2, count 4, field 4. A maximal count of 65535 thus
    // needs 786420 bytes, already known to be present at this point.
    ifd.entries.resize(count);
    for (Entry &e : ifd.entries) {
        if (!readU16(source, e.tag)) {
            log.logError("Failed to read tag in IFD");
            return false;
        }
        if (!readU16(source, e.type)) {
            log.logError("Failed to field type in IFD");
            return false;
        }
        if (!readU32(source, e.count)) {
            log.logError("Failed to count in IFD");
            return false;
        }
        // The field stays as raw bytes because its meaning depends on type and count. An inline
        // value can then be copied to the output unchanged, with no byte-order conversion.
        if (!source.read(e.field, 4)) {
            log.logError("Failed to offset in IFD");
            return false;
        }
    }
    if (!readU32(source, ifd.next)) {
        log.logError("Failed to input next IFD offset");
        return false;
    }
    return true;
}

// Collects the packets of one IFD in entry order, then checks the IPTC values. The order matters
// on failure: packets stored by the first loop remain in the slots even if an IPTC value makes
// this method return false.
bool Tiff::readIfdPackets(ImageSource &source, const Ifd &ifd, XmpSlots &slots, LogBase &log) {
    for (const Entry &e : ifd.entries) {
        if (e.tag != kTiffTagXmp)
            continue;
        const uint64_t size = e.size();
        if (size > kMaxPacketBytes) {
            log.logError("Invalid XMP byte count");
            log.logData("byteCount", std::to_string(size).c_str());
            return false;
        }
        std::unique_ptr<StringBuffer> packet(new StringBuffer());
        // A packet of at most four bytes sits in the field itself, where reading the field as an
        // offset would lead to an unrelated position.
        if (e.inField()) {
            packet->appendN(e.field, static_cast<int>(size));
        } else {
            const uint32_t offset = fieldU32(e);
            // Testing the offset against the file size first keeps the subtraction below from
            // wrapping around to a huge unsigned number.
            if (offset > source.size() || !source.seek(offset)) {
                log.logError("Failed to seek to XMP offset");
                return false;
            }
            if (source.size() - offset < size) {
                log.logError("Failed to read XMP data.");
                return false;
            }
            std::unique_ptr<char[]> bytes(new (std::nothrow) char[size + 32]);
            if (!bytes) {
                log.logError("Failed to allocate XMP buffer");
                return false;
            }
            if (!source.read(bytes.get(), size)) {
                log.logError("Failed to read XMP data.");
                return false;
            }
            packet->appendN(bytes.get(), static_cast<int>(size));
        }
        // Packets beyond the last slot are not kept.
        if (slots.loaded < XmpSlots::kMax)
            slots.packet[slots.loaded++] = packet.release();
    }
    for (const Entry &e : ifd.entries) {
        // IPTC data is only measured, not read: a value that is too large or runs past the end of
        // the file stops the reading walk.
        if (e.tag != kTagIptc)
            continue;
        const uint64_t size = e.size();
        if (size > kMaxPacketBytes) {
            log.logError("Invalid IPTC byte count");
            return false;
        }
        if (e.inField())
            continue;
        const uint64_t offset = fieldU32(e);
        if (offset > source.size()) {
            log.logError("Failed to seek to IPTC offset");
            return false;
        }
        if (source.size() - offset < size) {
            log.logError("Failed to read IPTC data.");
            return false;
        }
    }
    return true;
}

bool Tiff::readXmp(ImageSource &source, XmpSlots &slots, bool &recognised, LogBase &log) {
    recognised = false;
    m_ifdsMet.clear();
    uint32_t offset = 0;
    if (!readHeader(source, offset, log))
        return false;
    recognised = true;
    for (;;) {
        if (!noteIfd(offset, log))
            return false;
        Ifd ifd;
        if (!readIfd(source, ifd, log))
            return false;
        // A directory without entries ends the walk successfully here, whereas writeChain refuses
        // the same file.
        if (ifd.entries.empty())
            return true;
        if (!readIfdPackets(source, ifd, slots, log))
            return false;
        if (ifd.next == 0)
            return true;
        // Needed because readIfdPackets may have moved the source to packet data. The new offset
        // is checked for loops at the top of the next round, before the directory is parsed.
        if (!source.seek(ifd.next)) {
            log.logError("Failed to seek to next IFD offset");
            log.logData("offset", std::to_string(ifd.next).c_str());
            return false;
        }
        offset = ifd.next;
    }
}

// Loads offsets or byte counts and widens SHORT values to 32 bits, so callers handle both types
// alike. Two SHORTs fill 4 bytes and come from the field, while three need 6 bytes and are read
// from the file at the field's offset.
bool Tiff::readArray(ImageSource &source, const Entry &entry, std::vector<uint32_t> &out,
                     LogBase &log) {
    out.clear();
    if (entry.type != kTypeShort && entry.type != kTypeLong) {
        logTag(log, "TIFF offset or byte count entry is neither SHORT nor LONG", entry.tag);
        log.logDataInt("type", entry.type);
        return false;
    }
    const unsigned unit = typeSize(entry.type);
    const uint64_t size = entry.size();
    const uint64_t offset = fieldU32(entry);
    // The array must lie inside the file before anything is allocated for it.
    if (!entry.inField() && (offset > source.size() || source.size() - offset < size)) {
        logTag(log, "TIFF value lies outside the file", entry.tag);
        return false;
    }
    // The range check above bounds this allocation by the file size. A count of 0 still gets one
    // byte, so the pointer is valid and the result is simply an empty array.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!bytes) {
        log.logError("TIFF allocate failure (31)");
        return false;
    }
    if (entry.inField()) {
        std::memcpy(bytes.get(), entry.field, size);
    } else if (!source.seek(offset) || !source.read(bytes.get(), size)) {
        log.logError("TIFF read failure (29)");
        return false;
    }
    out.resize(entry.count);
    for (uint32_t i = 0; i < entry.count; ++i) {
        const unsigned char *p = bytes.get() + static_cast<uint64_t>(i) * unit;
        if (unit == 2)
            out[i] = m_littleEndian ? static_cast<uint32_t>(p[0] | p[1] << 8)
                                    : static_cast<uint32_t>(p[0] << 8 | p[1]);
        else
            out[i] = m_littleEndian
                         ? (static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                            static_cast<uint32_t>(p[1]) << 8 | p[0])
                         : (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                            static_cast<uint32_t>(p[2]) << 8 | p[3]);
    }
    return true;
}

bool Tiff::writeXmp(ImageSource &source, Output &out, const XmpSlots &slots, LogBase &log) {
    // The visited set and the counters belong to a single run, so they are cleared here to let the
    // same object be used again.
    m_ifdsMet.clear();
    m_xmpMet = 0;
    uint32_t first = 0;
    if (!readHeader(source, first, log))
        return false;
    // The copy keeps the source's byte order, so values and image data move unconverted.
    TiffOutput w(out, log);
    const unsigned char order[2] = {static_cast<unsigned char>(m_littleEndian ? 'I' : 'M'),
                                    static_cast<unsigned char>(m_littleEndian ? 'I' : 'M')};
    unsigned char magic[2];
    putU16(magic, 42);
    unsigned char offset[4];
    // The header is 2 + 2 + 4 = 8 bytes, so the first IFD lands at 8 and its pointer sits at 4,
    // the position handed to writeChain below. These are absolute positions, so the output has to
    // be at 0 when writing starts.
    putU32(offset, 8);
    if (!w.put(order, 2, "Failed to write byte-order to TIFF file") ||
        !w.put(magic, 2, "Failed to write 42 to TIFF file") ||
        !w.put(offset, 4, "Failed to write 1st offset to TIFF file"))
        return false;
    // Has to run before writeChain, which compares its running IFD index with the result. It moves
    // the source position, but writeChain seeks before parsing.
    findNewPacketIfd(source, first);
    m_ifdsWritten = 0;
    return writeChain(source, out, first, 4, true, 0, slots, log);
}

void Tiff::findNewPacketIfd(ImageSource &source, uint32_t offset) {
    // Readers take the image's XMP from the first IFD, so new packets go there, unless a later
    // IFD already holds a packet: they then follow the last one, which keeps the packets in
    // slot order.
    m_newPacketIfd = 0;
    // Errors are swallowed during this search, which merely ends at the point of trouble.
    // writeChain walks the same chain afterwards with the real log and reports them there.
    LogNull quiet;
    for (int index = 0; source.seek(offset) && noteIfd(offset, quiet); ++index) {
        Ifd ifd;
        if (!readIfd(source, ifd, quiet))
            break;
        for (const Entry &e : ifd.entries)
            if (e.tag == kTiffTagXmp)
                m_newPacketIfd = index;
        if (ifd.entries.empty() || ifd.next == 0)
            break;
        offset = ifd.next;
    }
    // Without this the writing walk would find the offsets already in the set and refuse the first
    // IFD as a loop.
    m_ifdsMet.clear();
}

bool Tiff::writeChain(ImageSource &source, Output &out, uint32_t offset, uint32_t pointerAt,
                      bool main, int depth, const XmpSlots &slots, LogBase &log) {
    TiffOutput w(out, log);
    for (;;) {
        if (!noteIfd(offset, log))
            return false;
        if (!source.seek(offset)) {
            log.logError(pointerAt == 4 ? "Failed to seek to 1st IFD offset"
                                        : "Failed to seek to next IFD offset");
            log.logData("offset", std::to_string(offset).c_str());
            return false;
        }
        Ifd ifd;
        if (!readIfd(source, ifd, log))
            return false;
        if (ifd.entries.empty()) {
            log.logError("TIFF IFD has no entries");
            log.logData("offset", std::to_string(offset).c_str());
            return false;
        }
        // Padding comes before the position is taken, because the pointer patched below must equal
        // the place where rewriteIfd starts the IFD. Image data of odd length can leave the output
        // on an odd position.
        if (!w.even("TIFF write failure (36)"))
            return false;
        unsigned char at[4];
        putU32(at, w.tell());
        if (!w.patch(pointerAt, at, 4, "TIFF write failure (15)"))
            return false;
        uint32_t nextAt = 0;
        // The short circuit leaves the counter alone for nested directories. These are written
        // between the IFDs of the image chain and would otherwise shift the index found by
        // findNewPacketIfd.
        const bool newPackets = main && m_ifdsWritten++ == m_newPacketIfd;
        if (!rewriteIfd(source, out, ifd, main, newPackets, depth, slots, nextAt, log))
            return false;
        if (ifd.next == 0)
            return true;
        // The next IFD's position is unknown until this one and its nested directories are
        // written, so its pointer field is filled in the next round. In the last IFD that field
        // keeps the zero written by rewriteIfd, which ends the chain.
        offset = ifd.next;
        pointerAt = nextAt;
    }
}

// Works in phases: build the entry list, validate it against the source, reserve the IFD, write
// the values, fill in the IFD, copy the image data, then recurse. The checks of this IFD precede
// its own output, though earlier IFDs may already have been written when one fails.
bool Tiff::rewriteIfd(ImageSource &source, Output &out, const Ifd &ifd, bool main, bool newPackets,
                      int depth, const XmpSlots &slots, uint32_t &nextAt, LogBase &log) {
    // The entries of the copy: XMP entries carry their slot's packet or are left out, the
    // packets to add join the IFD chosen for them.
    std::vector<Entry> entries;
    entries.reserve(ifd.entries.size() + 1);
    for (const Entry &e : ifd.entries) {
        if (main && e.tag == kTiffTagXmp) {
            // Entries are matched to slots by their order along the image chain. With two loaded
            // slots of which slot 0 is null, the first XMP entry is dropped, the second carries
            // slot 1, and a third falls through to be copied like any other value.
            const int slot = m_xmpMet++;
            if (slot < slots.loaded) {
                if (slots.packet[slot]) {
                    Entry x = e;
                    x.slot = slot;
                    entries.push_back(x);
                }
                continue;
            }
        }
        for (const RefusedTag &r : kRefusedTags) {
            if (e.tag == r.tag) {
                log.logError("TIFF file refused: a tag holds offsets that a rewrite cannot keep "
                             "valid");
                log.logDataInt("tag", e.tag);
                log.logData("tagName", r.name);
                return false;
            }
        }
        if (isIfdPointer(e.tag)) {
            if (e.count != 1 || (e.type != kTypeLong && e.type != kTypeIfd)) {
                logTag(log, "TIFF file refused: an IFD pointer is not one LONG", e.tag);
                return false;
            }
            // The image chain has depth 0, so pointers are followed from depths 0 to 3 and one
            // found at depth 4 is refused. This bounds the recursion through writeChain.
            if (depth >= kMaxIfdDepth) {
                logTag(log, "TIFF file refused: IFD pointers nested too deep", e.tag);
                return false;
            }
        } else if (e.type == kTypeIfd) {
            logTag(log,
                   "TIFF file refused: an entry of type IFD points to a directory that a "
                   "rewrite cannot keep valid",
                   e.tag);
            return false;
        }
        entries.push_back(e);
    }
    if (newPackets) {
        // In tag order, and after the IFD's own packets so that they keep their slots.
        size_t from = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].tag == kTiffTagXmp)
                from = i + 1;
        // With tags 256, 700 and 34665, `from` is 2 and the first larger tag is at 2, so new
        // packets go between 700 and 34665. If no larger tag follows, they are appended at the
        // end.
        size_t at = entries.size();
        for (size_t i = from; i < entries.size(); ++i) {
            if (entries[i].tag > kTiffTagXmp) {
                at = i;
                break;
            }
        }
        // Slots below the start belong to existing entries and were handled above. The chosen IFD
        // holds the chain's last XMP entry, if there is one, so the count is complete by now.
        // Incrementing `at` keeps several added packets in slot order.
        for (int s = std::min(m_xmpMet, slots.loaded); s < XmpSlots::kMax; ++s) {
            if (!slots.packet[s])
                continue;
            Entry x;
            x.tag = static_cast<uint16_t>(kTiffTagXmp);
            x.type = kTypeByte;
            x.slot = s;
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at++), x);
        }
    }
    // The entry count is stored in 16 bits, and added packets can push a full directory past that
    // limit.
    if (entries.size() > 0xFFFF) {
        log.logError("TIFF IFD has too many entries");
        return false;
    }

    // The image data blocks: strips, tiles and the JPEG interchange block.
    struct Blocks {
        // SIZE_MAX means that the IFD has no such entry. An index is kept so that the entry can be
        // looked up again in `entries`.
        size_t entry = SIZE_MAX;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> counts;
        // Where the new offsets go: the array in the data area, or the entry's field.
        uint32_t at = 0;
    };
    Blocks strips, tiles, jpeg;
    // These point into `entries`, which must not grow or be reordered from here on, or they would
    // dangle.
    const Entry *stripCounts = nullptr;
    const Entry *tileCounts = nullptr;
    const Entry *jpegLength = nullptr;
    std::set<uint16_t> blockTags;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // One entry each: a second one would keep offsets to data that has moved.
        const bool blockTag = isOffsetArray(e.tag) || e.tag == kTagStripByteCounts ||
                              e.tag == kTagTileByteCounts || e.tag == kTagJpegInterchange ||
                              e.tag == kTagJpegInterchangeLength;
        if (blockTag && !blockTags.insert(e.tag).second) {
            logTag(log, "TIFF file refused: an image data tag appears twice", e.tag);
            return false;
        }
        if (e.tag == kTagStripOffsets)
            strips.entry = i;
        else if (e.tag == kTagTileOffsets)
            tiles.entry = i;
        else if (e.tag == kTagJpegInterchange)
            jpeg.entry = i;
        else if (e.tag == kTagStripByteCounts)
            stripCounts = &e;
        else if (e.tag == kTagTileByteCounts)
            tileCounts = &e;
        else if (e.tag == kTagJpegInterchangeLength)
            jpegLength = &e;
    }
    // Loads a block list and its byte counts and proves that each non-empty block lies inside the
    // source. An absent offset entry is fine and leaves the lists empty. The byte counts
    // themselves are copied later as ordinary values, since moving a block does not change its
    // length.
    auto gather = [&](Blocks &b, const Entry *counts) {
        if (b.entry == SIZE_MAX)
            return true;
        const Entry &e = entries[b.entry];
        if (!counts) {
            logTag(log, "TIFF file refused: image data offsets without their byte counts", e.tag);
            return false;
        }
        if (!readArray(source, e, b.offsets, log) || !readArray(source, *counts, b.counts, log))
            return false;
        if (b.offsets.size() != b.counts.size()) {
            log.logError("TIFF strip counts do not match!");
            log.logDataInt("tag", e.tag);
            return false;
        }
        for (size_t i = 0; i < b.offsets.size(); ++i) {
            if (b.counts[i] == 0)
                continue;
            if (b.offsets[i] > source.size() || source.size() - b.offsets[i] < b.counts[i]) {
                logTag(log, "TIFF image data lies outside the file", e.tag);
                log.logData("index", std::to_string(i).c_str());
                return false;
            }
        }
        return true;
    };
    if (!gather(strips, stripCounts) || !gather(tiles, tileCounts))
        return false;
    if (jpeg.entry != SIZE_MAX) {
        // Unlike strips and tiles, this block must be exactly one offset with one length; equal
        // but larger counts are refused too.
        if (entries[jpeg.entry].count != 1 || !jpegLength || jpegLength->count != 1) {
            logTag(log, "TIFF file refused: the JPEG interchange offset has no single length",
                   kTagJpegInterchange);
            return false;
        }
        if (!gather(jpeg, jpegLength))
            return false;
    }

    // Every other value is copied: it must lie inside the file. Together they fit the file
    // unless they share bytes many times over, which would make the copy far larger than the
    // file it came from.
    uint64_t valueBytes = 0;
    for (const Entry &e : entries) {
        // Skips what is not copied from the source as a plain value: slot packets, offset arrays
        // that get rebuilt, pointers that get patched, and values held in the field.
        if (e.slot >= 0 || isOffsetArray(e.tag) || isIfdPointer(e.tag) ||
            e.tag == kTagJpegInterchange || e.inField())
            continue;
        const uint64_t offset = fieldU32(e);
        if (offset > source.size() || source.size() - offset < e.size()) {
            logTag(log, "TIFF value lies outside the file", e.tag);
            return false;
        }
        valueBytes += e.size();
    }
    // For example, three entries that each name the same 1 MB range of a 2 MB file add up to 3 MB
    // and are refused, although each one lies inside the file.
    if (valueBytes > source.size()) {
        log.logError("TIFF file refused: the values of an IFD add up to more than the file");
        return false;
    }
    // Image data blocks named twice (the same offset and size) are copied once; the others
    // must fit the file together, as they do unless they overlap.
    uint64_t imageBytes = 0;
    std::set<std::pair<uint32_t, uint32_t>> distinct;
    for (const Blocks *b : {&strips, &tiles, &jpeg})
        for (size_t i = 0; i < b->offsets.size(); ++i)
            if (distinct.emplace(b->offsets[i], b->counts[i]).second)
                imageBytes += b->counts[i];
    // Two strips naming the same offset and size count once, matching the single copy made below.
    // Ranges that overlap but differ in offset or size count in full.
    if (imageBytes > source.size()) {
        log.logError(
            "TIFF file refused: the image data blocks of an IFD add up to more than the file");
        return false;
    }

    // The IFD, then its values.
    TiffOutput w(out, log);
    const uint32_t ifdAt = w.tell();
    const uint64_t ifdSize = 2 + 12 * static_cast<uint64_t>(entries.size()) + 4;
    // Reserves the directory so that its values can follow it. The real entries are collected in
    // `block` and patched in once their offsets are known.
    if (!w.zeros(ifdSize, "TIFF write failure (24)"))
        return false;
    std::vector<unsigned char> block(ifdSize);
    putU16(block.data(), static_cast<uint16_t>(entries.size()));
    std::vector<std::pair<uint32_t, uint32_t>> pointers; // (field position, source offset)
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry e = entries[i];
        // An entry starts at 2 + 12 * i within the IFD and its field 8 bytes later: for an IFD at
        // 8, the field of entry 1 is at 8 + 2 + 12 + 8 = 30.
        const uint32_t fieldAt = ifdAt + 2 + 12 * static_cast<uint32_t>(i) + 8;
        if (e.slot >= 0) {
            const StringBuffer &packet = *slots.packet[e.slot];
            // A packet is stored as bytes, so a type with wider values is changed to BYTE;
            // otherwise `count` would no longer equal the packet's length.
            if (typeSize(e.type) != 1)
                e.type = kTypeByte;
            e.count = static_cast<uint32_t>(packet.getSize());
            std::memset(e.field, 0, 4);
            // Evaluated with the new type and count, since the replacement may fit the field where
            // the old packet did not, or the other way round.
            if (e.inField()) {
                std::memcpy(e.field, packet.getString(), e.count);
            } else {
                putU32(e.field, w.tell());
                if (!w.put(packet.getString(), e.count, "TIFF write failure (32)") ||
                    !w.even("TIFF write failure (28)"))
                    return false;
            }
        } else if (isOffsetArray(e.tag) || e.tag == kTagJpegInterchange) {
            Blocks &b = e.tag == kTagStripOffsets  ? strips
                        : e.tag == kTagTileOffsets ? tiles
                                                   : jpeg;
            // New offsets may pass 65,535: they are written as LONG.
            e.type = kTypeLong;
            // The type was just set to LONG, so the size test uses the new width. Two SHORT
            // offsets that filled the field now need 8 bytes and move to the data area.
            std::memset(e.field, 0, 4);
            if (e.inField()) {
                b.at = fieldAt;
            } else {
                b.at = w.tell();
                putU32(e.field, b.at);
                // Only space is reserved here, because the blocks have not been placed yet. `b.at`
                // remembers where the finished array has to be patched in.
                if (!w.zeros(e.size(), "TIFF write failure (10)"))
                    return false;
            }
        } else if (isIfdPointer(e.tag)) {
            // The source offset is saved before the field is cleared. The nested chain is written
            // last and patches its new position into this field.
            pointers.emplace_back(fieldAt, fieldU32(e));
            std::memset(e.field, 0, 4);
        } else if (!e.inField()) {
            // The position is taken before copying, as it is the value's new offset. The padding
            // afterwards keeps the next value on an even start.
            const uint32_t at = w.tell();
            if (!w.copy(source, fieldU32(e), e.size()) || !w.even("TIFF write failure (28)"))
                return false;
            putU32(e.field, at);
        }
        unsigned char *p = block.data() + 2 + 12 * i;
        putU16(p, e.tag);
        putU16(p + 2, e.type);
        putU32(p + 4, e.count);
        std::memcpy(p + 8, e.field, 4);
    }
    // For an IFD at 8 with three entries this is 8 + 2 + 36 = 46, and the directory ends at 50.
    nextAt = ifdAt + 2 + 12 * static_cast<uint32_t>(entries.size());
    // Must precede the image data and the nested IFDs. Their patches write into fields of this
    // directory, and patching the block later would overwrite the new offsets with zeros.
    if (!w.patch(ifdAt, block.data(), static_cast<uint32_t>(ifdSize), "TIFF write failure (24)"))
        return false;

    // The image data, block by block, and the new offsets.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> copied;
    for (Blocks *b : {&strips, &tiles, &jpeg}) {
        if (b->entry == SIZE_MAX)
            continue;
        std::vector<unsigned char> offsets(b->offsets.size() * 4);
        for (size_t i = 0; i < b->offsets.size(); ++i) {
            // An empty block keeps the "no data" offset 0; any other moves to the end.
            const std::pair<uint32_t, uint32_t> block(b->offsets[i], b->counts[i]);
            uint32_t moved = w.tell();
            // Offset 0 with count 0 marks a strip or tile without data, so it must not be turned
            // into a real position.
            if (b->counts[i] == 0 && b->offsets[i] == 0) {
                moved = 0;
            } else if (const auto known = copied.find(block); known != copied.end()) {
                // The map is shared by strips, tiles and the JPEG block, so a range named by two
                // of them is also copied once and both offsets point to that copy.
                moved = known->second;
            } else {
                if (!w.copy(source, b->offsets[i], b->counts[i]))
                    return false;
                copied.emplace(block, moved);
            }
            putU32(offsets.data() + 4 * i, moved);
        }
        // The array length matches the space set aside earlier, four bytes per offset. With a
        // single offset, `at` is the entry's own field inside the directory.
        if (!w.patch(b->at, offsets.data(), static_cast<uint32_t>(offsets.size()),
                     "TIFF write failure (11)"))
            return false;
    }

    // The EXIF, GPS and interoperability IFDs, each rewritten after this IFD's data.
    for (const auto &[fieldAt, offset] : pointers)
        if (!writeChain(source, out, offset, fieldAt, false, depth + 1, slots, log))
            return false;
    return true;
}

} // namespace vantrel
