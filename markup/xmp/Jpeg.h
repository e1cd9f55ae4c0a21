#pragma once
// JPEG (ITU T.81) marker segments, with XMP packets in APP1 segments (XMP Specification Part 3).
#include <cstdint>

namespace vantrel {

class ImageSource;
class LogBase;
class Output;
class StringBuffer;
struct XmpSlots;

// The two walks over a JPEG file's marker segments, up to the first scan: one reads the XMP
// packets, the other copies the file with the packets replaced, left out or added.
class Jpeg {
public:
    // Appends the packets of the APP1 segments whose data, after the segment name and its NUL,
    // begins with "<?xpacket " to the slots from `slots.loaded` on, at most up to the last slot.
    // False with the reason logged; `recognised` tells whether a first marker was found (the
    // packets read before a later failure stay). A segment cut short ends the walk with the
    // packets read before it, and true.
    static bool readXmp(ImageSource &source, XmpSlots &slots, bool &recognised, LogBase &log);
    // Copies the file to `out`: an XMP segment of a loaded slot carries that slot's packet (or is
    // left out when it was removed), the packets to add go in new segments before the first
    // scan, and every other byte is copied as it is. False with the reason logged; `out` then
    // holds a partial copy.
    static bool writeXmp(ImageSource &source, Output &out, const XmpSlots &slots, LogBase &log);
    // The marker's name in the JPEG standard's table ("SOF0", "APP1", "TEM" ...); "UNK" for a
    // code the table does not name.
    static const char *markerName(uint8_t marker);
};

} // namespace vantrel
