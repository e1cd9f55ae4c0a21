#pragma once

namespace vantrel {

class StringBuffer;

// The packet table of one image that the JPEG and TIFF walks read and write. Slot n below
// `loaded` holds the n-th packet of the file in file order, or null once it was removed; the
// slots from `loaded` on hold the packets to add, in slot order. The container owns the
// packets.
struct XmpSlots {
    static constexpr int kMax = 256;

    StringBuffer *packet[kMax] = {};
    // How many packets the last load read from the file.
    int loaded = 0;
};

} // namespace vantrel
