#pragma once
// Small JPEG and TIFF files built byte by byte for the XMP tests, and a TIFF reader that resolves
// what a rewritten file holds (entries, values, image data), to check the rewrite against the
// file it came from.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel::test {

// An XMP packet as writers store it: the header, the document, padding and the trailer.
inline std::string xmpPacket(const std::string &document, size_t padding = 200) {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n" + document +
           std::string(padding, ' ') + "\n<?xpacket end='w'?>";
}

// An x:xmpmeta document with one description of the Dublin Core title.
inline std::string xmpDocument(const std::string &title) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>" +
           title + "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
}

inline const std::string kJpegXmpName = std::string("http://ns.adobe.com/xap/1.0/") + '\0';

// JPEG marker segments in order.
class JpegBuilder {
public:
    JpegBuilder &raw(const std::string &bytes) {
        m_bytes += bytes;
        return *this;
    }
    JpegBuilder &marker(uint8_t code) { return raw(std::string{'\xFF', static_cast<char>(code)}); }
    JpegBuilder &soi() { return marker(0xD8); }
    // A segment with its length field.
    JpegBuilder &segment(uint8_t code, const std::string &data) {
        const size_t length = data.size() + 2;
        marker(code);
        m_bytes += static_cast<char>(length >> 8);
        m_bytes += static_cast<char>(length & 0xFF);
        return raw(data);
    }
    JpegBuilder &xmp(const std::string &packet) { return segment(0xE1, kJpegXmpName + packet); }
    JpegBuilder &exif(const std::string &tiff) {
        return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
    }
    // The usual tables of a baseline file, with made-up contents.
    JpegBuilder &tables() {
        segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
        segment(0xDB, std::string(65, '\x01'));
        segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
        return segment(0xC4, std::string(20, '\x02'));
    }
    // SOS, entropy-coded data (with a stuffed 0xFF 0x00 and a restart marker) and EOI.
    JpegBuilder &scan() {
        segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6));
        raw(std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78\x9A", 9));
        return marker(0xD9);
    }
    const std::string &bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// One IFD entry: the value as the file holds it (in the file's byte order).
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::string value;
};

inline unsigned tiffTypeSize(uint16_t type) {
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 1;
    }
}

// A TIFF file laid out as it is built: the header, then blocks and IFDs in the order they are
// added. Values of more than 4 bytes go in blocks just before their IFD.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : m_big(bigEndian) {
        m_bytes = bigEndian ? "MM" : "II";
        m_bytes += u16(42);
        m_bytes += u32(8);
    }

    std::string u16(uint16_t v) const {
        std::string s(2, '\0');
        s[m_big ? 0 : 1] = static_cast<char>(v >> 8);
        s[m_big ? 1 : 0] = static_cast<char>(v & 0xFF);
        return s;
    }
    std::string u32(uint32_t v) const {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[m_big ? 3 - i : i] = static_cast<char>(v >> (8 * i));
        return s;
    }
    TiffEntry shorts(uint16_t tag, const std::vector<uint32_t> &values) const {
        TiffEntry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
        for (uint32_t v : values)
            e.value += u16(static_cast<uint16_t>(v));
        return e;
    }
    TiffEntry longs(uint16_t tag, const std::vector<uint32_t> &values, uint16_t type = 4) const {
        TiffEntry e{tag, type, static_cast<uint32_t>(values.size()), {}};
        for (uint32_t v : values)
            e.value += u32(v);
        return e;
    }
    TiffEntry ascii(uint16_t tag, const std::string &text) const {
        return TiffEntry{tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
    }
    TiffEntry bytesEntry(uint16_t tag, uint16_t type, const std::string &bytes) const {
        return TiffEntry{tag, type, static_cast<uint32_t>(bytes.size()), bytes};
    }

    // Appends bytes (made even); their offset.
    uint32_t block(const std::string &bytes) {
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        m_bytes += bytes;
        if (m_bytes.size() & 1)
            m_bytes += '\0';
        return at;
    }
    // Appends the values that do not fit their entries, then the IFD; its offset. Entries are
    // written in the order given.
    uint32_t ifd(const std::vector<TiffEntry> &entries, uint32_t next = 0) {
        std::vector<std::string> fields;
        for (const TiffEntry &e : entries) {
            if (e.value.size() <= 4) {
                std::string f = e.value;
                f.resize(4, '\0');
                fields.push_back(f);
            } else {
                fields.push_back(u32(block(e.value)));
            }
        }
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        m_bytes += u16(static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            m_bytes +=
                u16(entries[i].tag) + u16(entries[i].type) + u32(entries[i].count) + fields[i];
        m_nextAt[at] = static_cast<uint32_t>(m_bytes.size());
        m_bytes += u32(next);
        return at;
    }
    void setFirstIfd(uint32_t offset) { m_bytes.replace(4, 4, u32(offset)); }
    void setNext(uint32_t ifd, uint32_t next) { m_bytes.replace(m_nextAt.at(ifd), 4, u32(next)); }

    // An uncompressed 8-bit grey image of `width` x `height` pixels in strips of `rows` rows,
    // its strip arrays SHORT or LONG, with the extra entries; the entries are sorted by tag.
    uint32_t image(uint32_t width, uint32_t height, uint32_t rows, bool shortArrays,
                   std::vector<TiffEntry> extra = {}, uint32_t seed = 1) {
        std::vector<uint32_t> offsets, counts;
        for (uint32_t y = 0; y < height; y += rows) {
            std::string strip;
            for (uint32_t r = y; r < std::min(height, y + rows); ++r)
                for (uint32_t x = 0; x < width; ++x)
                    strip += static_cast<char>((x * 7 + r * 13 + seed * 31) & 0xFF);
            offsets.push_back(block(strip));
            counts.push_back(static_cast<uint32_t>(strip.size()));
        }
        auto arrays = [&](uint16_t tag, const std::vector<uint32_t> &v) {
            return shortArrays ? shorts(tag, v) : longs(tag, v);
        };
        std::vector<TiffEntry> entries = {
            shorts(256, {width}), shorts(257, {height}), shorts(258, {8}),
            shorts(259, {1}),     shorts(262, {1}),      arrays(273, offsets),
            shorts(277, {1}),     shorts(278, {rows}),   arrays(279, counts),
        };
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
        return ifd(entries);
    }

    const std::string &bytes() const { return m_bytes; }
    bool bigEndian() const { return m_big; }

private:
    bool m_big;
    std::string m_bytes;
    std::map<uint32_t, uint32_t> m_nextAt;
};

// What a TIFF file holds, resolved: each IFD of the chain with its entries (values read
// wherever they are), the EXIF, GPS and interoperability IFDs they point to, and the image data
// of its strips or tiles joined in order. Empty IFDs when the file does not read.
struct TiffReadback {
    struct Ifd {
        std::vector<TiffEntry> entries;
        std::vector<Ifd> pointed; // in entry order
        std::string imageData;
        const TiffEntry *find(uint16_t tag) const {
            for (const TiffEntry &e : entries)
                if (e.tag == tag)
                    return &e;
            return nullptr;
        }
        std::vector<uint16_t> tags() const {
            std::vector<uint16_t> t;
            for (const TiffEntry &e : entries)
                t.push_back(e.tag);
            return t;
        }
    };
    bool ok = false;
    bool bigEndian = false;
    std::vector<Ifd> chain;

    explicit TiffReadback(const std::string &file) : m_file(file) {
        if (file.size() < 8 || (file.compare(0, 2, "II") != 0 && file.compare(0, 2, "MM") != 0))
            return;
        bigEndian = file[0] == 'M';
        uint32_t offset = 0;
        if (value(2, 2) != 42 || !u32At(4, offset))
            return;
        int guard = 0;
        while (offset != 0 && guard++ < 100) {
            Ifd ifd;
            uint32_t next = 0;
            if (!readIfd(offset, ifd, next, 0))
                return;
            chain.push_back(ifd);
            offset = next;
        }
        ok = true;
    }

    uint32_t arrayValue(const TiffEntry &e, size_t i) const {
        const unsigned unit = tiffTypeSize(e.type);
        return unit == 2 ? decode(e.value.substr(i * 2, 2)) : decode(e.value.substr(i * 4, 4));
    }

private:
    uint32_t decode(const std::string &b) const {
        uint32_t v = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            const uint32_t byte = static_cast<unsigned char>(b[bigEndian ? i : b.size() - 1 - i]);
            v = v << 8 | byte;
        }
        return v;
    }
    uint32_t value(size_t at, size_t n) const { return decode(m_file.substr(at, n)); }
    bool u32At(size_t at, uint32_t &out) const {
        if (at + 4 > m_file.size())
            return false;
        out = value(at, 4);
        return true;
    }
    bool readIfd(uint32_t at, Ifd &ifd, uint32_t &next, int depth) {
        if (depth > 3 || at + 2 > m_file.size())
            return false;
        const uint32_t n = value(at, 2);
        if (at + 2 + 12ull * n + 4 > m_file.size())
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t p = at + 2 + 12 * i;
            TiffEntry e{static_cast<uint16_t>(value(p, 2)),
                        static_cast<uint16_t>(value(p + 2, 2)),
                        value(p + 4, 4),
                        {}};
            const uint64_t size = static_cast<uint64_t>(e.count) * tiffTypeSize(e.type);
            if (size <= 4) {
                e.value = m_file.substr(p + 8, size);
            } else {
                const uint32_t off = value(p + 8, 4);
                if (off + size > m_file.size())
                    return false;
                e.value = m_file.substr(off, size);
            }
            ifd.entries.push_back(e);
        }
        next = value(at + 2 + 12 * n, 4);
        for (const TiffEntry &e : ifd.entries) {
            if (e.tag == 34665 || e.tag == 34853 || e.tag == 40965) {
                Ifd sub;
                uint32_t ignored = 0;
                if (!readIfd(decode(e.value), sub, ignored, depth + 1))
                    return false;
                ifd.pointed.push_back(sub);
            }
        }
        for (const auto &[offTag, countTag] :
             {std::pair<uint16_t, uint16_t>{273, 279}, std::pair<uint16_t, uint16_t>{324, 325},
              std::pair<uint16_t, uint16_t>{513, 514}}) {
            const TiffEntry *offs = ifd.find(offTag);
            const TiffEntry *counts = ifd.find(countTag);
            if (!offs || !counts)
                continue;
            for (uint32_t i = 0; i < offs->count; ++i) {
                const uint32_t off = arrayValue(*offs, i);
                const uint32_t count = arrayValue(*counts, i);
                if (static_cast<uint64_t>(off) + count > m_file.size())
                    return false;
                ifd.imageData += m_file.substr(off, count);
            }
        }
        return true;
    }

    std::string m_file;
};

} // namespace vantrel::test
