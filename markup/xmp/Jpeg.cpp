#include "markup/xmp/Jpeg.h"

#include "foundation/log/LogBase.h"
#include "foundation/streams/Output.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xmp/ImageSource.h"
#include "markup/xmp/XmpConstants.h"
#include "markup/xmp/XmpSlots.h"

#include <cstring>
#include <memory>

namespace vantrel {

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kTem = 0x01;
// A segment's length field counts itself: the data of the largest segment is 65,533 bytes.
constexpr uint32_t kMaxSegmentData = 0xFFFF - 2;

constexpr char kPacketStart[] = "<?xpacket ";
constexpr uint32_t kPacketStartLength = sizeof kPacketStart - 1;

// Markers that stand alone, without a length field: SOI, TEM and RST0-RST7.
bool standsAlone(uint8_t marker) {
    return marker == kSoi || marker == kTem || (marker >= 0xD0 && marker <= 0xD7);
}

// The offset of the packet in an APP1 segment's data: just after the first NUL when that NUL
// comes before the last byte and "<?xpacket " follows it; 0 otherwise (the data always holds
// the NUL first).
uint32_t packetOffset(const unsigned char *data, uint32_t size) {
    const void *nul = size ? std::memchr(data, 0, size - 1) : nullptr;
    if (!nul)
        return 0;
    const uint32_t at = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - data) + 1;
    if (size - at < kPacketStartLength || std::memcmp(data + at, kPacketStart, kPacketStartLength))
        return 0;
    return at;
}

// Reads up to a marker: the 0xFF, the fill bytes after it (counted in `fill`) and the marker
// code. False with "JPEG parse error 1", 2 or 3 logged.
bool readMarker(ImageSource &source, uint32_t &fill, uint8_t &marker, LogBase &log) {
    uint8_t b = 0;
    if (!source.readByte(b)) {
        log.logError("JPEG parse error 1");
        return false;
    }
    if (b != 0xFF) {
        log.logError("JPEG parse error 2");
        log.logDataInt("offset", static_cast<int>(source.tell() - 1));
        return false;
    }
    fill = 0;
    for (;;) {
        if (!source.readByte(marker)) {
            log.logError("JPEG parse error 3");
            return false;
        }
        if (marker != 0xFF)
            return true;
        ++fill;
    }
}

// Reads a segment's length field; false with the reason logged when it cannot be read or is
// below 2 (a length that could not even hold itself).
bool readLength(ImageSource &source, uint8_t marker, uint32_t &length, LogBase &log) {
    unsigned char field[2];
    if (!source.read(field, 2)) {
        log.logError("JPEG parse error 4");
        return false;
    }
    length = static_cast<uint32_t>(field[0]) << 8 | field[1];
    if (length < 2) {
        log.logError("JPEG segment length below 2");
        log.logData("marker", Jpeg::markerName(marker));
        log.logDataInt("segmentLength", static_cast<int>(length));
        return false;
    }
    return true;
}

// Writes the JPEG side of the rewrite, logging a failed write once.
class SegmentWriter {
public:
    SegmentWriter(Output &out, LogBase &log) : m_out(out), m_log(log) {}

    bool bytes(const void *data, uint32_t count) {
        if (count == 0 || m_out.write(data, 1, count) == count)
            return true;
        m_log.logError("Failed to write JPEG output");
        return false;
    }
    // 0xFF, the fill bytes and the marker code.
    bool marker(uint32_t fill, uint8_t code) {
        static const unsigned char ff[1] = {0xFF};
        for (uint32_t i = 0; i <= fill; ++i)
            if (!bytes(ff, 1))
                return false;
        return bytes(&code, 1);
    }
    bool length(uint32_t value) {
        const unsigned char field[2] = {static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value)};
        return bytes(field, 2);
    }
    // An APP1 segment of the name (`nameLength` bytes, NUL not included) and the packet. A
    // packet that does not fit one segment refuses the save.
    bool xmpSegment(uint32_t fill, const void *name, uint32_t nameLength,
                    const StringBuffer &packet) {
        const uint64_t data = static_cast<uint64_t>(nameLength) + 1 + packet.getSize();
        if (data > kMaxSegmentData) {
            m_log.logError("The XMP packet is too large for one JPEG segment");
            m_log.logDataInt("packetSize", packet.getSize());
            m_log.logDataInt("maxPacketSize", static_cast<int>(kMaxSegmentData - nameLength - 1));
            return false;
        }
        static const unsigned char nul[1] = {0};
        return marker(fill, kApp1) && length(static_cast<uint32_t>(data) + 2) &&
               bytes(name, nameLength) && bytes(nul, 1) &&
               bytes(packet.getString(), static_cast<uint32_t>(packet.getSize()));
    }
    // The packets still to write, from slot `from` on, as new segments.
    bool pending(const XmpSlots &slots, int from) {
        for (int s = from; s < XmpSlots::kMax; ++s)
            if (slots.packet[s] &&
                !xmpSegment(0, kXmpJpegName, kXmpJpegNameLength, *slots.packet[s]))
                return false;
        return true;
    }
    // Everything the source still holds.
    bool rest(ImageSource &source) {
        bool writeFailed = false;
        if (source.copyTo(m_out, source.size() - source.tell(), writeFailed))
            return true;
        m_log.logError(writeFailed ? "Failed to write JPEG output" : "Failed to read JPEG data");
        return false;
    }

private:
    Output &m_out;
    LogBase &m_log;
};

} // namespace

bool Jpeg::readXmp(ImageSource &source, XmpSlots &slots, bool &recognised, LogBase &log) {
    recognised = false;
    std::unique_ptr<unsigned char[]> data(new unsigned char[kMaxSegmentData]);
    for (;;) {
        uint32_t fill = 0;
        uint8_t marker = 0;
        if (!readMarker(source, fill, marker, log))
            return false;
        recognised = true;
        if (standsAlone(marker))
            continue;
        if (marker == kEoi || marker == kSos)
            return true;
        uint32_t length = 0;
        if (!readLength(source, marker, length, log))
            return false;
        uint32_t got = 0;
        if (!source.readSome(data.get(), length - 2, got) || got < length - 2) {
            log.logError("JPEG parse error 5");
            return true;
        }
        if (marker != kApp1 || slots.loaded >= XmpSlots::kMax)
            continue;
        const uint32_t at = packetOffset(data.get(), got);
        if (at == 0)
            continue;
        auto *packet = new StringBuffer();
        packet->appendN(data.get() + at, static_cast<int>(got - at));
        slots.packet[slots.loaded++] = packet;
        if (slots.loaded == XmpSlots::kMax)
            return true;
    }
}

bool Jpeg::writeXmp(ImageSource &source, Output &out, const XmpSlots &slots, LogBase &log) {
    std::unique_ptr<unsigned char[]> data(new unsigned char[kMaxSegmentData]);
    SegmentWriter w(out, log);
    // XMP segments met so far: segment k carries slot k while k is a loaded slot.
    int k = 0;
    auto firstPending = [&] { return k < slots.loaded ? k : slots.loaded; };
    for (;;) {
        uint32_t fill = 0;
        uint8_t marker = 0;
        if (!readMarker(source, fill, marker, log))
            return false;
        if (standsAlone(marker)) {
            if (!w.marker(fill, marker))
                return false;
            continue;
        }
        if (marker == kEoi || marker == kSos) {
            // New packets go before the first scan (or the end of a file without one).
            return w.pending(slots, firstPending()) && w.marker(fill, marker) && w.rest(source);
        }
        uint32_t length = 0;
        if (!readLength(source, marker, length, log))
            return false;
        uint32_t got = 0;
        if (!source.readSome(data.get(), length - 2, got) || got < length - 2) {
            // A segment cut short: the new packets, then what is left of the file.
            log.logError("JPEG parse error 5");
            return w.pending(slots, firstPending()) && w.marker(fill, marker) && w.length(length) &&
                   w.bytes(data.get(), got) && w.rest(source);
        }
        if (marker == kApp1) {
            const uint32_t at = packetOffset(data.get(), got);
            if (at != 0 && k < slots.loaded) {
                const StringBuffer *packet = slots.packet[k++];
                // A removed packet's segment is left out.
                if (packet && !w.xmpSegment(fill, data.get(), at - 1, *packet))
                    return false;
                continue;
            }
            if (at != 0)
                ++k;
        }
        if (!w.marker(fill, marker) || !w.length(length) || !w.bytes(data.get(), got))
            return false;
    }
}

const char *Jpeg::markerName(uint8_t marker) {
    static const char *const kSof[16] = {"SOF0", "SOF1",  "SOF2",  "SOF3", "DHT",   "SOF5",
                                         "SOF6", "SOF7",  nullptr, "SOF9", "SOF10", "SOF11",
                                         "DAC",  "SOF13", "SOF14", "SOF15"};
    static const char *const kRst[8] = {"RST0", "RST1", "RST2", "RST3",
                                        "RST4", "RST5", "RST6", "RST7"};
    static const char *const kD8[8] = {"SOI", "EOI", "SOS", "DQT", "DNL", "DRI", "DHP", "EXP"};
    static const char *const kApp[16] = {"APP0",  "APP1",  "APP2",  "APP3", "APP4",  "APP5",
                                         "APP6",  "APP7",  "APP8",  "APP9", "APP10", "APP11",
                                         "APP12", "APP13", "APP14", "APP15"};
    const char *name = nullptr;
    if (marker == kTem)
        name = "TEM";
    else if (marker >= 0xC0 && marker <= 0xCF)
        name = kSof[marker - 0xC0];
    else if (marker >= 0xD0 && marker <= 0xD7)
        name = kRst[marker - 0xD0];
    else if (marker >= 0xD8 && marker <= 0xDF)
        name = kD8[marker - 0xD8];
    else if (marker >= 0xE0 && marker <= 0xEF)
        name = kApp[marker - 0xE0];
    else if (marker == 0xF0)
        name = "JPG0";
    else if (marker == 0xFD)
        name = "JPG13";
    else if (marker == 0xFE)
        name = "COM";
    return name ? name : "UNK";
}

} // namespace vantrel
