// The XMP packet of a 5 MB JPEG and of a 50 MB TIFF, read, and saved with one changed property,
// by the public Xmp beside exiv2 (on a MemIo) where it is linked. Reading is the load and the
// packet's parse with one property read; saving adds the property change and the rewritten
// image in the caller's hands. Rates count the image's bytes.
#include "bench/BenchInput.h"

#include <Vantrel/Xml.h>
#include <Vantrel/Xmp.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef VANTREL_BENCH_HAVE_EXIV2
// exiv2 0.27 hands its objects out in std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#endif

namespace {

// An XMP packet as exiftool writes one, with its usual padding.
std::string packet() {
    // The byte-order mark in the begin attribute is spelled out as its three UTF-8 bytes. The
    // dc:format property below is the one that the benchmarks read and replace, so removing or
    // renaming it breaks all of them.
    std::string p = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                    "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='bench'>\n"
                    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                    " <rdf:Description rdf:about=''\n"
                    "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                    "  <dc:format>image/jpeg</dc:format>\n"
                    "  <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>boats</rdf:li>"
                    "<rdf:li>evening</rdf:li></rdf:Bag></dc:subject>\n"
                    "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour at dusk</rdf:li>"
                    "</rdf:Alt></dc:title>\n"
                    " </rdf:Description>\n"
                    " <rdf:Description rdf:about=''\n"
                    "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
                    "  <xmp:CreatorTool>bench</xmp:CreatorTool>\n"
                    "  <xmp:CreateDate>2024-05-01T10:20:30Z</xmp:CreateDate>\n"
                    " </rdf:Description>\n"
                    "</rdf:RDF>\n"
                    "</x:xmpmeta>\n";
    // Each line is 100 spaces and a line feed, so the padding is 24 * 101 = 2424 bytes. Together
    // with end='w' it marks a packet that may be edited in place: new text can take over padding
    // without moving what follows.
    for (int i = 0; i < 24; ++i)
        p += std::string(100, ' ') + "\n";
    return p + "<?xpacket end='w'?>";
}

// Appends the high byte first, as JPEG wants its segment lengths: 16 becomes 00 10. Only the low
// 16 bits of v survive.
void put16be(std::string &s, unsigned v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
}

// Appends the FF byte, the marker code, the length and the data. The length counts its own two
// bytes but not the marker, so 14 bytes of data are announced as 16. It has to fit 16 bits, which
// limits data to 65533 bytes.
void segment(std::string &s, unsigned marker, const std::string &data) {
    s += '\xFF';
    s += static_cast<char>(marker);
    put16be(s, static_cast<unsigned>(data.size() + 2));
    s += data;
}

// Little-endian TIFF pieces.
void put16(std::string &s, uint32_t v) {
    // The shift binds tighter than the mask, so this is (v >> 8) & 0xFF. 4096 (0x1000) is written
    // as 00 10, and bits above the sixteenth are dropped.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// One directory entry before its place in the file is known. The value holds the bytes already
// encoded in little-endian order, while count is the number of values and not of bytes: three
// 16-bit numbers have a count of 3 and a value of 6 bytes.
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count;
    std::string value;
};

// Appends the values that do not fit their entries, then the IFD (entries in tag order); the
// IFD's offset.
uint32_t appendIfd(std::string &file, const std::vector<TiffEntry> &entries) {
    // Runs parallel to entries: fields[i] is the last four bytes of entry i, either the value
    // itself or the offset where the value was put.
    std::vector<uint32_t> fields;
    for (const TiffEntry &e : entries) {
        // TIFF stores a value of up to four bytes in the entry itself, left-justified and filled
        // with zeros. The 16-bit number 16 is 10 00, is widened to 10 00 00 00, and comes out of
        // put32 below as the same four bytes.
        if (e.value.size() <= 4) {
            std::string f = e.value;
            f.resize(4, '\0');
            // The casts to unsigned char keep a byte above 0x7F from being sign-extended, which
            // would set all the bits above it.
            fields.push_back(static_cast<uint32_t>(static_cast<unsigned char>(f[0])) |
                             static_cast<uint32_t>(static_cast<unsigned char>(f[1])) << 8 |
                             static_cast<uint32_t>(static_cast<unsigned char>(f[2])) << 16 |
                             static_cast<uint32_t>(static_cast<unsigned char>(f[3])) << 24);
        } else {
            // The offset is taken before the value is appended and counts from the start of the
            // string, so the string has to begin with the TIFF header. The zero byte after a value
            // of odd length keeps the next offset even, as TIFF requires.
            fields.push_back(static_cast<uint32_t>(file.size()));
            file += e.value;
            if (file.size() & 1)
                file += '\0';
        }
    }
    // The directory starts after all the outlying values, so its position is known only now and is
    // returned for the caller to store.
    const uint32_t at = static_cast<uint32_t>(file.size());
    put16(file, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        put16(file, entries[i].tag);
        put16(file, entries[i].type);
        put32(file, entries[i].count);
        put32(file, fields[i]);
    }
    // A next-directory offset of zero ends the chain.
    put32(file, 0);
    return at;
}

// An entry with a single 16-bit value, always stored inside the entry. Values above 65535 would
// lose their upper bits in put16.
TiffEntry shortEntry(uint16_t tag, uint32_t v) {
    std::string s;
    put16(s, v);
    return {tag, 3, 1, s};
}
// An entry of 32-bit values. A single value stays in the entry, which is how the pointer to the
// EXIF directory is stored; the 256 strip offsets take 1024 bytes and go outside it.
TiffEntry longs(uint16_t tag, const std::vector<uint32_t> &v) {
    std::string s;
    for (uint32_t x : v)
        put32(s, x);
    return {tag, 4, static_cast<uint32_t>(v.size()), s};
}
// The terminating NUL belongs to the value and is counted: "bench" has a count of 6 and so no
// longer fits inside its entry.
TiffEntry ascii(uint16_t tag, const std::string &text) {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
}

// A baseline JPEG's segments with EXIF and XMP, then 5 MB of entropy-coded data.
const std::string &jpegImage() {
    // Built on the first call and kept for the whole run, so the cost of generating the image is
    // paid once.
    static const std::string image = [] {
        std::string s = "\xFF\xD8";
        // The length is given explicitly because the literal contains NUL bytes; without it the
        // string would end after "JFIF".
        segment(s, 0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
        std::string tiff = "II*";
        tiff += '\0';
        put32(tiff, 8);
        appendIfd(tiff, {ascii(315, "A. Photographer")});
        // EXIF and XMP share the same marker, so a reader tells the two segments apart by the
        // signature at the start of their data: "Exif" with two NULs here, the namespace name with
        // one NUL in the next segment.
        segment(s, 0xE1, std::string("Exif\0\0", 6) + tiff);
        segment(s, 0xE1, std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet());
        segment(s, 0xDB, std::string("\0", 1) + std::string(64, '\x10'));
        segment(s, 0xC0, std::string("\x08\x0F\0\x14\0\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 15));
        segment(s, 0xC4, std::string("\0", 1) + std::string(16, '\x01') + std::string(16, 'a'));
        segment(s, 0xDA, std::string("\x03\x01\0\x02\x11\x03\x11\0\x3F\0", 10));
        const std::vector<unsigned char> scan = vantrel::bench::xorshiftBytes(5u << 20, 7);
        for (const unsigned char c : scan) {
            s += static_cast<char>(c);
            // Inside the scan an FF byte has to be followed by 00, or a reader takes it and the
            // next byte for a marker; a chance FF D9 would end the image early. The stuffing makes
            // the image somewhat larger than the 5 MB of scan data.
            if (c == 0xFF)
                s += '\0';
        }
        return s + "\xFF\xD9";
    }();
    return image;
}

// An uncompressed 4096 x 4096 RGB TIFF (48 MB of pixels in strips of 16 rows) with EXIF and
// XMP.
const std::string &tiffImage() {
    static const std::string image = [] {
        const uint32_t width = 4096, height = 4096, rows = 16;
        // 4096 * 3 * 16 = 196608 bytes to a strip, and 4096 / 16 = 256 strips, which gives
        // 50331648 bytes of pixels.
        const uint32_t stripSize = width * 3 * rows;
        std::string s = "II*";
        s += '\0';
        // A placeholder for the offset of the main directory, which is not known until everything
        // before it has been written. It is filled in at the end.
        put32(s, 0);
        const std::vector<unsigned char> pixels =
            vantrel::bench::xorshiftBytes(static_cast<size_t>(stripSize) * (height / rows), 11);
        std::vector<uint32_t> offsets, counts;
        for (uint32_t y = 0; y < height / rows; ++y) {
            // The offset is noted before the strip is appended: the first strip starts at 8, right
            // after the header, and the second at 196616.
            offsets.push_back(static_cast<uint32_t>(s.size()));
            counts.push_back(stripSize);
            s.append(reinterpret_cast<const char *>(pixels.data()) +
                         static_cast<size_t>(y) * stripSize,
                     stripSize);
        }
        std::string exifVersion = "0232";
        // The EXIF directory is written before the main one because the main one has to store its
        // offset, in entry 34665.
        const uint32_t exif = appendIfd(
            s, {ascii(36867, "2024:05:01 10:20:30"), TiffEntry{36864, 7, 4, exifVersion}});
        std::string bits;
        for (int i = 0; i < 3; ++i)
            put16(bits, 8);
        // A rational number is a numerator and a denominator of 32 bits each, here 300/1. At 8
        // bytes it is stored outside the entry, once for each of the two resolution entries.
        std::string resolution;
        put32(resolution, 300);
        put32(resolution, 1);
        const std::string xmp = packet();
        // The entries are listed by ascending tag, which appendIfd does not sort and TIFF readers
        // may rely on; a new one has to go in its place. The packet is stored as plain bytes, so
        // its count equals its size.
        const uint32_t ifd = appendIfd(
            s, {shortEntry(256, width), shortEntry(257, height), TiffEntry{258, 3, 3, bits},
                shortEntry(259, 1), shortEntry(262, 2), longs(273, offsets), shortEntry(277, 3),
                shortEntry(278, rows), longs(279, counts), TiffEntry{282, 5, 1, resolution},
                TiffEntry{283, 5, 1, resolution}, shortEntry(284, 1), shortEntry(296, 2),
                ascii(305, "bench"), TiffEntry{700, 1, static_cast<uint32_t>(xmp.size()), xmp},
                longs(34665, {exif})});
        // Four bytes replace four bytes, so nothing moves and the offsets already stored remain
        // valid.
        std::string first;
        put32(first, ifd);
        s.replace(4, 4, first);
        return s;
    }();
    return image;
}

const std::string &input(bool tiff) {
    return tiff ? tiffImage() : jpegImage();
}

// Copies the images into the library's own array type. Both copies are made on the first call,
// whichever image is asked for. The benchmarks call this ahead of their loops, which keeps the
// building and copying out of the measured time.
const Vantrel::ByteArray &inputBytes(bool tiff) {
    static const Vantrel::ByteArray jpeg(jpegImage().begin(), jpegImage().end());
    static const Vantrel::ByteArray tif(tiffImage().begin(), tiffImage().end());
    return tiff ? tif : jpeg;
}

// Each pass starts with a new Xmp object, so no parsed state carries over from the pass before.
// The extension passed with the bytes names the image format, and reading dc:format from the first
// packet shows that the packet was really parsed.
void BM_ReadVantrel(benchmark::State &state, bool tiff) {
    const Vantrel::ByteArray &bytes = inputBytes(tiff);
    for (auto _ : state) {
        Vantrel::Xmp xmp;
        if (!xmp.LoadFromBuffer(bytes, tiff ? "tif" : "jpg")) {
            state.SkipWithError("load failed");
            return;
        }
        auto tree = xmp.GetEmbedded(0);
        Vantrel::String format = xmp.GetSimpleStr(tree.get(), "dc:format");
        benchmark::DoNotOptimize(format);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Loads, changes and saves in every pass, so the time includes the read work that BM_ReadVantrel
// measures alone. The new value is three characters longer than "image/jpeg".
void BM_SaveVantrel(benchmark::State &state, bool tiff) {
    const Vantrel::ByteArray &bytes = inputBytes(tiff);
    for (auto _ : state) {
        Vantrel::Xmp xmp;
        xmp.LoadFromBuffer(bytes, tiff ? "tif" : "jpg");
        auto tree = xmp.GetEmbedded(0);
        xmp.AddSimpleStr(tree.get(), "dc:format", "image/x-bench");
        const Vantrel::ByteArray saved = xmp.SaveToBuffer();
        // The check compares sizes only. An empty or shortened result ends the benchmark with an
        // error instead of reporting a rate for it.
        if (saved.size() < bytes.size()) {
            state.SkipWithError("save failed");
            return;
        }
        benchmark::DoNotOptimize(saved.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

#ifdef VANTREL_BENCH_HAVE_EXIV2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Opens the image over the bytes in memory and reads its metadata; the caller owns the result. The
// static makes the muting of the log and the start of the XMP parser happen once, on the first
// call.
Exiv2::Image::AutoPtr openExiv2(const std::string &bytes) {
    static const bool quiet = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return Exiv2::XmpParser::initialize();
    }();
    (void)quiet;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte *>(bytes.data()), static_cast<long>(bytes.size()));
    image->readMetadata();
    return image;
}

void BM_ReadExiv2(benchmark::State &state, bool tiff) {
    const std::string &bytes = input(tiff);
    for (auto _ : state) {
        Exiv2::Image::AutoPtr image = openExiv2(bytes);
        Exiv2::XmpData &data = image->xmpData();
        // findKey gives end() when the property is absent, so the iterator has to be checked
        // before it is used.
        const auto it = data.findKey(Exiv2::XmpKey("Xmp.dc.format"));
        if (it == data.end()) {
            state.SkipWithError("no dc:format");
            return;
        }
        std::string format = it->toString();
        benchmark::DoNotOptimize(format);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_SaveExiv2(benchmark::State &state, bool tiff) {
    const std::string &bytes = input(tiff);
    for (auto _ : state) {
        Exiv2::Image::AutoPtr image = openExiv2(bytes);
        // The index operator finds the existing entry or adds a new one. The change stays in the
        // metadata object until writeMetadata puts it into the image.
        image->xmpData()["Xmp.dc.format"] = "image/x-bench";
        image->writeMetadata();
        // Reading the whole image back out of its I/O object gives the caller a buffer of the
        // saved bytes, the counterpart of what SaveToBuffer returns. The I/O object has to be
        // opened before the read.
        Exiv2::BasicIo &io = image->io();
        io.open();
        const long size = io.size();
        Exiv2::DataBuf saved = io.read(size);
        io.close();
        // A looser limit than in BM_SaveVantrel: a result down to half the input's size is
        // accepted.
        if (saved.size_ < static_cast<long>(bytes.size() / 2)) {
            state.SkipWithError("save failed");
            return;
        }
        benchmark::DoNotOptimize(saved.pData_);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

#pragma GCC diagnostic pop
#endif

// "XmpReadJpeg5MB/vantrel", "XmpReadJpeg5MB/exiv2" ...: the ratio line pairs them.
const bool registered = [] {
    // Runs during static initialisation, so the benchmarks are registered before main starts. The
    // images are not built here but when a benchmark first asks for them. The lambdas copy the
    // flag, because the loop variable is gone by the time they run.
    for (const bool tiff : {false, true}) {
        const std::string image = tiff ? "Tiff50MB" : "Jpeg5MB";
        benchmark::RegisterBenchmark(("XmpRead" + image + "/vantrel").c_str(),
                                     [tiff](benchmark::State &s) { BM_ReadVantrel(s, tiff); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("XmpSave" + image + "/vantrel").c_str(),
                                     [tiff](benchmark::State &s) { BM_SaveVantrel(s, tiff); })
            ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_EXIV2
        benchmark::RegisterBenchmark(("XmpRead" + image + "/exiv2").c_str(),
                                     [tiff](benchmark::State &s) { BM_ReadExiv2(s, tiff); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("XmpSave" + image + "/exiv2").c_str(),
                                     [tiff](benchmark::State &s) { BM_SaveExiv2(s, tiff); })
            ->Unit(benchmark::kMillisecond);
#endif
    }
    return true;
}();

} // namespace
