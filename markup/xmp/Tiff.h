#pragma once
// TIFF 6.0 image file directories, with XMP packets in tag 700 (XMP Specification Part 3).
#include <cstdint>
#include <set>
#include <vector>

namespace vantrel {

class ImageSource;
class LogBase;
class Output;
struct XmpSlots;

// The two walks over a TIFF file's chain of IFDs: one reads the XMP packets, the other writes
// a copy of the file in which every IFD is laid out afresh (the IFD, its values, its image
// data) with the packets replaced, left out or added. The copy keeps the source's byte order
// and copies values and image data as they are.
class Tiff {
public:
    Tiff() = default;
    virtual ~Tiff();

    // Appends the packets of the XMP entries met along the IFD chain to the slots from
    // `slots.loaded` on. False with the reason logged; `recognised` tells whether the header
    // was valid (the packets read before a later failure stay).
    bool readXmp(ImageSource &source, XmpSlots &slots, bool &recognised, LogBase &log);
    // Writes the copy: the XMP entry of a loaded slot carries that slot's packet (or is left
    // out when it was removed), the packets to add become XMP entries of the first IFD (of the
    // IFD of the last packet, when a later IFD holds one). Strips,
    // tiles and the JPEG interchange block move with their offsets, and the EXIF, GPS and
    // interoperability IFDs are rewritten with them. A file holding other offsets that would
    // go stale is refused. False with the reason logged; `out` then holds a partial copy.
    bool writeXmp(ImageSource &source, Output &out, const XmpSlots &slots, LogBase &log);

private:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        // The value or offset field as the file holds it.
        unsigned char field[4] = {};
        // Set for XMP entries that carry a slot's packet: the slot; -1 for other entries.
        int slot = -1;
        uint64_t size() const;
        bool inField() const { return size() <= 4; }
    };
    struct Ifd {
        std::vector<Entry> entries;
        uint32_t next = 0;
    };
    bool readHeader(ImageSource &source, uint32_t &firstIfd, LogBase &log);
    bool readU16(ImageSource &source, uint16_t &out);
    bool readU32(ImageSource &source, uint32_t &out);
    uint32_t fieldU32(const Entry &entry) const;
    void putU16(unsigned char *p, uint16_t v) const;
    void putU32(unsigned char *p, uint32_t v) const;
    // Reads the IFD at the source's position; false with the reason logged.
    bool readIfd(ImageSource &source, Ifd &ifd, LogBase &log);
    // Counts an IFD met at `offset`: false with the reason logged when it was met before or
    // when the file has too many.
    bool noteIfd(uint32_t offset, LogBase &log);
    bool readIfdPackets(ImageSource &source, const Ifd &ifd, XmpSlots &slots, LogBase &log);
    // Rewrites the IFD chain that starts at `offset`; the output position of the first IFD goes
    // into the 32-bit field at `pointerAt`. `main` marks the image chain, whose XMP entries are
    // the slots; `depth` counts the IFD pointers followed to reach it.
    bool writeChain(ImageSource &source, Output &out, uint32_t offset, uint32_t pointerAt,
                    bool main, int depth, const XmpSlots &slots, LogBase &log);
    // Writes one IFD at the output's end, then its values, its image data and the IFDs it
    // points to; `nextAt` receives the position of its next-IFD field. With `newPackets` the
    // packets to add become entries of this IFD.
    bool rewriteIfd(ImageSource &source, Output &out, const Ifd &ifd, bool main, bool newPackets,
                    int depth, const XmpSlots &slots, uint32_t &nextAt, LogBase &log);
    // Chooses the IFD of the image chain (counted from 0) that receives the packets to add.
    void findNewPacketIfd(ImageSource &source, uint32_t firstIfd);
    // The values of an array entry of SHORT or LONG type.
    bool readArray(ImageSource &source, const Entry &entry, std::vector<uint32_t> &out,
                   LogBase &log);

    bool m_littleEndian = true;
    // XMP entries of the image chain met so far.
    int m_xmpMet = 0;
    // IFDs of the image chain written so far, and the one that receives new packets.
    int m_ifdsWritten = 0;
    int m_newPacketIfd = 0;
    std::set<uint32_t> m_ifdsMet;
};

} // namespace vantrel
