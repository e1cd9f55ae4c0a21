// Code-page conversion to and from UTF-16LE: ours against glibc iconv and, when built with it,
// ICU, on the same texts: mixed-script UTF-8 (with characters above U+FFFF), Western European
// text in 1252 and Japanese text in 932. Cp932FirstUse is the cost of building both 932 maps.
// ConvertData is the public Charset class on a large text (VANTREL_BENCH_CONVERT_MIB MiB, 8
// by default), each conversion into a fresh result as a caller does it; ConvertDataInner the
// internal facade under it. Utf8ToUtf16Large and Utf16ToUtf8Large convert the mixed-script text
// repeated to 4 and 40 MB (larger than the caches) into a buffer made before, as ICU's calls are
// given one; ConvertData1252ToUtf8 is the public class on 50 MiB of Western European text in
// 1252 (VANTREL_BENCH_CONVERT_1252_MIB).
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsCharset.h"

#include <Vantrel/Charset.h>
#include <benchmark/benchmark.h>
#include <iconv.h>
#ifdef VANTREL_BENCH_HAVE_ICU
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#endif

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Makes three seeded random texts as UTF-16LE, turns each into its UTF-8, 1252 or 932 form with
// the converter under test, and times every engine on those same bytes. The texts are
// function-local statics, built on first call as an argument is evaluated, so making them stays
// outside the measured loops. The helpers ours, withIconv and the ICU ones hold the loops; the
// small functions below them only pair a text with a direction. Throughput is counted in input
// bytes.
constexpr size_t kTextUnits = 256 * 1024;

// Writes code points as UTF-16 bytes, low byte first whatever the host's order, which is the form
// that code page 1200 and the name UTF-16LE stand for. Code points above 0xFFFF become two units,
// the high surrogate first.
std::string utf16le(const std::u32string &text) {
    std::string out;
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (char32_t c : text) {
        if (c < 0x10000) {
            unit(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits give 0x3D and so 0xD83D, its lower
            // ten give 0x200 and so 0xDE00. The bytes written are 3D D8 00 DE.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// Words from the given code-point ranges, separated by blanks, with some punctuation.
std::u32string words(std::mt19937 &rng, const std::vector<std::pair<char32_t, char32_t>> &ranges,
                     size_t units) {
    // The size is counted in code points and tested only between words, so the text can overrun
    // `units` by up to 11: a word of 9, its separator and a line end.
    std::u32string text;
    while (text.size() < units) {
        // Words have 2 to 9 characters. Plain remainders of mt19937 give the same text with every
        // standard library, which uniform_int_distribution does not promise.
        int length = 2 + static_cast<int>(rng() % 8);
        for (int i = 0; i < length; ++i) {
            // Each range is equally likely whatever its width, so listing a range twice doubles
            // its share of the letters.
            const auto &r = ranges[rng() % ranges.size()];
            // Both ends of a range are included; the + 1 also keeps a range of one character, such
            // as 0xE4 to 0xE4, from dividing by zero.
            text.push_back(r.first + static_cast<char32_t>(rng() % (r.second - r.first + 1)));
        }
        text.push_back(rng() % 10 == 0 ? U'.' : U' ');
        if (rng() % 40 == 0)
            text += U"\r\n";
    }
    return text;
}

// One conversion with a converter and buffer of its own, for preparing texts. The bytes are copied
// into the string because `out` ends with the call. The size is passed as 32 bits, so the input
// has to stay below 4 GiB.
std::string convert(int from, int to, const std::string &in) {
    vantrel::EncodingConvert ec;
    vantrel::DataBuffer out;
    ec.EncConvert(from, to, in.data(), static_cast<uint32_t>(in.size()), out);
    return std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize());
}

// Paragraphs of English, German, Russian, Greek, Japanese and Chinese with a few emoji.
const std::string &mixedUtf16() {
    // The lambda runs once, on the first call, and the fixed seed makes the text the same in every
    // run.
    static const std::string text = [] {
        std::mt19937 rng(65001);
        std::u32string t;
        // One entry per kind of paragraph. Between them they cover all UTF-8 lengths: one byte for
        // a to z, two for umlauts, Cyrillic and Greek, three for kana and kanji, four for emoji.
        // In the second entry a to z fills two of six ranges, so about two thirds of the letters
        // are umlauts or sharp s.
        const std::vector<std::vector<std::pair<char32_t, char32_t>>> scripts = {
            {{U'a', U'z'}},
            {{U'a', U'z'}, {U'a', U'z'}, {0xE4, 0xE4}, {0xF6, 0xF6}, {0xFC, 0xFC}, {0xDF, 0xDF}},
            {{0x430, 0x44F}},
            {{0x3B1, 0x3C9}},
            {{0x3041, 0x3093}, {0x4E00, 0x9FA0}},
            {{0x4E00, 0x9FA0}},
            {{U'a', U'z'}, {0x1F600, 0x1F64F}},
        };
        // Adds paragraphs of 400 code points or slightly more, each in a single script. Code
        // points are counted, so the result has at least 512 KiB of UTF-16, and more through the
        // emoji, which take four bytes each.
        while (t.size() < kTextUnits)
            t += words(rng, scripts[rng() % scripts.size()], 400);
        return utf16le(t);
    }();
    return text;
}

const std::string &mixedUtf8() {
    // The UTF-8 text is our own converter's output, and iconv and ICU get these same bytes as
    // their input.
    static const std::string text = convert(1200, 65001, mixedUtf16());
    return text;
}

const std::string &westernUtf16() {
    static const std::string text = [] {
        std::mt19937 rng(1252);
        // Every character here exists in 1252, so the text survives both directions. The letters
        // from 0xE0 to 0xFC have the same value in 1252, while the euro sign and the curly quotes
        // sit at 0x80, 0x93 and 0x94 and need a real mapping.
        return utf16le(words(rng,
                             {{U'a', U'z'},
                              {U'a', U'z'},
                              {U'a', U'z'},
                              {U'A', U'Z'},
                              {0xE0, 0xFC},
                              {0x20AC, 0x20AC},
                              {0x201C, 0x201D}},
                             kTextUnits));
    }();
    return text;
}

const std::string &westernCp1252() {
    // One byte for each UTF-16 unit, so half as many bytes as the source text.
    static const std::string text = convert(1200, 1252, westernUtf16());
    return text;
}

// Hiragana, katakana and kanji with some ASCII, all of it in 932.
const std::string &japaneseUtf16() {
    static const std::string text = [] {
        std::mt19937 rng(932);
        // Twice the wanted length is drawn, because many of the kanji in the range are not in 932
        // and get dropped below.
        std::u32string raw = words(rng,
                                   {{0x3041, 0x3093},
                                    {0x3041, 0x3093},
                                    {0x30A1, 0x30F6},
                                    {0x4E00, 0x9FA0},
                                    {0x4E00, 0x9FA0},
                                    {U'0', U'9'}},
                                   kTextUnits * 2);
        // Keep the characters that 932 has and decodes back.
        auto from = vantrel::EncodingConvert::buildFromUnicodeMap(932);
        auto to = vantrel::EncodingConvert::buildMultiByteToUnicodeMap(932);
        std::u32string kept;
        for (char32_t c : raw) {
            // The cast loses nothing, as all the ranges above end below 0x10000.
            uint32_t code = from->unit(static_cast<uint16_t>(c));
            // The bits from kLengthShift up hold the number of bytes in the code; the lead byte is
            // in the low eight bits and the trail byte in the next eight.
            bool pair = code >> vantrel::EncodingConvert::CodeMap::kLengthShift == 2;
            // For U+3042 the code's bytes are 82 and A0, and looking that pair up in the other map
            // gives 0x3042 again, so the character is kept.
            uint32_t back = pair ? to->pair(static_cast<unsigned char>(code),
                                            static_cast<unsigned char>(code >> 8))
                                 : 0;
            // ASCII is kept without a look at the maps. Anything else has to be a two-byte code
            // that decodes to the very same character, so a character that 932 lacks, or that
            // comes back as another, cannot make the two directions work on different texts.
            if (c < 0x80 || (pair && (back & 0xFFFF) == c))
                kept.push_back(c);
            if (kept.size() == kTextUnits)
                break;
        }
        return utf16le(kept);
    }();
    return text;
}

const std::string &japaneseCp932() {
    // The filter in japaneseUtf16 ensures that each character has a code here, so this text
    // decodes back to that one.
    static const std::string text = convert(1200, 932, japaneseUtf16());
    return text;
}

// Times our converter with one converter object and one result buffer for all passes. The buffer
// is emptied before each conversion, so every pass produces the whole result from the start.
void ours(benchmark::State &state, int from, int to, const std::string &in) {
    vantrel::EncodingConvert ec;
    vantrel::DataBuffer out;
    for (auto _ : state) {
        out.clear();
        bool ok = ec.EncConvert(from, to, in.data(), static_cast<uint32_t>(in.size()), out);
        // Keeps the compiler from treating the result as unused and dropping work.
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.getData2());
    }
    // These are bytes read, not written: the two directions of one text count different sizes, so
    // compare engines within a direction.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Takes the source encoding first, while iconv_open wants the target first. The descriptor and the
// output buffer are made before the loop and are not part of the time.
void withIconv(benchmark::State &state, const char *from, const char *to, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure with the value -1 cast to iconv_t, not with a null pointer.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    // Twice the input is enough for these texts. ASCII and 1252 double in UTF-16, and UTF-16 grows
    // by half at most in UTF-8. From 1252 to UTF-8 the euro sign and quotes take three bytes, but
    // the mix of letters averages 12/7, about 1.7 bytes each.
    std::vector<char> out(in.size() * 2 + 16);
    for (auto _ : state) {
        // A call without input puts the descriptor back into its initial state, so no pass
        // inherits anything from the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves the pointers and lowers the counts as it works, so all four are set again
        // for each pass. The const_cast is there for its signature, which takes a plain char
        // pointer; the input is not written to.
        char *src = const_cast<char *>(in.data());
        size_t srcLeft = in.size();
        char *dst = out.data();
        size_t dstLeft = out.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The numbers are Windows code pages: 65001 is UTF-8 and 1200 is UTF-16LE.
void Utf8ToUtf16_vantrel(benchmark::State &s) {
    ours(s, 65001, 1200, mixedUtf8());
}
void Utf16ToUtf8_vantrel(benchmark::State &s) {
    ours(s, 1200, 65001, mixedUtf16());
}
void Cp1252ToUtf16_vantrel(benchmark::State &s) {
    ours(s, 1252, 1200, westernCp1252());
}
void Utf16ToCp1252_vantrel(benchmark::State &s) {
    ours(s, 1200, 1252, westernUtf16());
}
void Cp932ToUtf16_vantrel(benchmark::State &s) {
    ours(s, 932, 1200, japaneseCp932());
}
void Utf16ToCp932_vantrel(benchmark::State &s) {
    ours(s, 1200, 932, japaneseUtf16());
}

// With the byte order in the name, glibc writes no byte order mark, so its output matches that of
// code page 1200.
void Utf8ToUtf16_iconv(benchmark::State &s) {
    withIconv(s, "UTF-8", "UTF-16LE", mixedUtf8());
}
void Utf16ToUtf8_iconv(benchmark::State &s) {
    withIconv(s, "UTF-16LE", "UTF-8", mixedUtf16());
}
void Cp1252ToUtf16_iconv(benchmark::State &s) {
    withIconv(s, "CP1252", "UTF-16LE", westernCp1252());
}
void Utf16ToCp1252_iconv(benchmark::State &s) {
    withIconv(s, "UTF-16LE", "CP1252", westernUtf16());
}
void Cp932ToUtf16_iconv(benchmark::State &s) {
    withIconv(s, "CP932", "UTF-16LE", japaneseCp932());
}
void Utf16ToCp932_iconv(benchmark::State &s) {
    withIconv(s, "UTF-16LE", "CP932", japaneseUtf16());
}

// The mixed UTF-8 text repeated to the benchmark's size.
const vantrel::DataBuffer &largeUtf8() {
    static const vantrel::DataBuffer text = [] {
        const char *mib = std::getenv("VANTREL_BENCH_CONVERT_MIB");
        // A missing, non-numeric or non-positive value falls back to 8. The size_t factor keeps
        // the product from being computed as int. Sizes have to stay below 4096 MiB, since the
        // code below narrows them to 32 bits.
        const size_t size = (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 8) * size_t{1 << 20};
        vantrel::DataBuffer db;
        while (db.getSize() < size)
            db.append(mixedUtf8());
        // Whole copies of the text overshoot the size; this cuts back to it exactly, possibly in
        // the middle of a character.
        db.shorten(db.getSize() - static_cast<uint32_t>(size));
        // End on a whole character.
        while (db.getSize() && (db.lastByte() & 0xC0) == 0x80)
            db.shorten(1);
        // After the loop the last byte is ASCII or a lead byte without its continuation, and the
        // latter goes too. A cut after E3 81 drops 81 and then E3. A complete multi-byte character
        // at the end is dropped in the same way, so the text ends up to four bytes short of the
        // size.
        if (db.getSize() && db.lastByte() >= 0x80)
            db.shorten(1);
        return db;
    }();
    return text;
}

void ConvertData_vantrel(benchmark::State &state) {
    const vantrel::DataBuffer &db = largeUtf8();
    // Copied into the public class's type before the loop, so only the conversion is timed.
    const Vantrel::ByteArray in(db.getData2(), db.getData2() + db.getSize());
    Vantrel::Charset cs;
    cs.put_FromCharset("utf-8");
    cs.put_ToCharset("utf-16");
    for (auto _ : state) {
        // The result is created and destroyed within the pass, so allocating and freeing it are
        // part of the time.
        Vantrel::ByteArray out = cs.ConvertData(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Same input and charset names as ConvertData_vantrel, so the difference between the two is what
// the public class adds.
void ConvertDataInner_vantrel(benchmark::State &state) {
    const vantrel::DataBuffer &in = largeUtf8();
    vantrel::ClsCharset cs;
    vantrel::XString from, to;
    from.setFromUtf8("utf-8");
    to.setFromUtf8("utf-16");
    cs.put_FromCharsetX(from);
    cs.put_ToCharsetX(to);
    for (auto _ : state) {
        // Unlike in ours, the buffer is new in each pass and has to grow from empty.
        vantrel::DataBuffer out;
        bool ok = cs.ConvertData(in, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.getData2());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.getSize()));
}

// iconv writes into one buffer made beforehand, while the two ConvertData runs above make a new
// result each time.
void ConvertData_iconv(benchmark::State &state) {
    const vantrel::DataBuffer &db = largeUtf8();
    const std::string in(reinterpret_cast<const char *>(db.getData2()), db.getSize());
    withIconv(state, "UTF-8", "UTF-16LE", in);
}

// `text` repeated whole until it holds at least `mb` MB, kept per size.
const std::string &repeated(const std::string &text, int64_t mb) {
    // The key is the address of the text, not its content, so callers have to pass strings that
    // live for the whole run, as the statics above do. Map nodes do not move, so a returned
    // reference stays good when other sizes are added.
    static std::map<std::pair<const std::string *, int64_t>, std::string> made;
    std::string &out = made[{&text, mb}];
    // An empty string means not made yet. The library may call a benchmark several times while it
    // looks for an iteration count, and only the first call pays for the text. `text` must not be
    // empty, or the loop below would not end.
    if (out.empty()) {
        const size_t size = static_cast<size_t>(mb) << 20;
        // The loop overshoots by less than one copy, so this reservation avoids any reallocation.
        // Whole copies also mean that no character is cut and nothing needs trimming.
        out.reserve(size + text.size());
        while (out.size() < size)
            out += text;
    }
    return out;
}

// range(0) is the size in MB given by Arg at the registration, 4 or 40.
void Utf8ToUtf16Large_vantrel(benchmark::State &s) {
    ours(s, 65001, 1200, repeated(mixedUtf8(), s.range(0)));
}
void Utf16ToUtf8Large_vantrel(benchmark::State &s) {
    ours(s, 1200, 65001, repeated(mixedUtf16(), s.range(0)));
}
void Utf8ToUtf16Large_iconv(benchmark::State &s) {
    withIconv(s, "UTF-8", "UTF-16LE", repeated(mixedUtf8(), s.range(0)));
}
void Utf16ToUtf8Large_iconv(benchmark::State &s) {
    withIconv(s, "UTF-16LE", "UTF-8", repeated(mixedUtf16(), s.range(0)));
}

// Western European text in 1252, repeated to VANTREL_BENCH_CONVERT_1252_MIB MiB (50 by default).
const Vantrel::ByteArray &largeCp1252() {
    static const Vantrel::ByteArray text = [] {
        const char *mib = std::getenv("VANTREL_BENCH_CONVERT_1252_MIB");
        const size_t size = (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 50) * size_t{1 << 20};
        const std::string &piece = westernCp1252();
        Vantrel::ByteArray out;
        out.reserve(size + piece.size());
        while (out.size() < size)
            out.insert(out.end(), piece.begin(), piece.end());
        // Cutting anywhere is fine here, because every 1252 character is one byte; largeUtf8 has
        // to look for a character boundary.
        out.resize(size);
        return out;
    }();
    return text;
}

void ConvertData1252ToUtf8_vantrel(benchmark::State &state) {
    const Vantrel::ByteArray &in = largeCp1252();
    Vantrel::Charset cs;
    cs.put_FromCharset("windows-1252");
    cs.put_ToCharset("utf-8");
    for (auto _ : state) {
        Vantrel::ByteArray out = cs.ConvertData(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void ConvertData1252ToUtf8_iconv(benchmark::State &state) {
    const Vantrel::ByteArray &bytes = largeCp1252();
    // withIconv takes a std::string; this copy is made before its loop starts.
    const std::string in(bytes.begin(), bytes.end());
    withIconv(state, "CP1252", "UTF-8", in);
}

// Building the 932 maps, as the first conversion of a process does.
void Cp932FirstUse_vantrel(benchmark::State &state) {
    // The 932 code of one hiragana letter, U+3042: so little text that the time goes into the
    // maps.
    const std::string sample = "\x82\xA0";
    for (auto _ : state) {
        // Freeing the maps is left out of the time; only building them again counts.
        state.PauseTiming();
        vantrel::EncodingConvert::freeAllMaps();
        state.ResumeTiming();
        // Each direction needs its own map, so the text goes to UTF-16 and back to have both built
        // in one pass.
        std::string utf16 = convert(932, 1200, sample);
        std::string back = convert(1200, 932, utf16);
        benchmark::DoNotOptimize(back.data());
    }
}

#ifdef VANTREL_BENCH_HAVE_ICU
// Code page to UTF-16 through an ICU converter, opened once before the loop.
void toUtf16Icu(benchmark::State &state, const char *name, const std::string &in) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(name, &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ucnv_open failed");
        return;
    }
    // Counted in UTF-16 units: in 1252 and 932 a byte gives one unit at most.
    std::vector<UChar> out(in.size() + 16);
    for (auto _ : state) {
        // ICU functions return at once when the status they are given already holds an error, so
        // it is cleared for each pass.
        status = U_ZERO_ERROR;
        // The capacity is in units and the source length in bytes. The call resets the converter
        // itself, so there is no separate reset as with iconv.
        int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                  static_cast<int32_t>(in.size()), &status);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    ucnv_close(cnv);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void fromUtf16Icu(benchmark::State &state, const char *name, const std::string &in) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(name, &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ucnv_open failed");
        return;
    }
    // Each two-byte unit gives at most two bytes in 1252 or 932, so the input's size is enough.
    std::vector<char> out(in.size() + 16);
    // Reads the little-endian bytes as native units, which is right on a little-endian host only.
    // The lengths passed below are therefore half the byte count.
    const auto *units = reinterpret_cast<const UChar *>(in.data());
    for (auto _ : state) {
        status = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), units,
                                    static_cast<int32_t>(in.size() / 2), &status);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    ucnv_close(cnv);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Uses ICU's direct UTF-8 functions, which need no converter object. The output never has more
// units than the input has bytes: one byte gives one unit, four bytes give two.
void utf8ToUtf16IcuOf(benchmark::State &state, const std::string &in) {
    std::vector<UChar> out(in.size() + 16);
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n, in.data(),
                      static_cast<int32_t>(in.size()), &status);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void utf16ToUtf8IcuOf(benchmark::State &state, const std::string &in) {
    // A unit of two bytes becomes three bytes at most, and a surrogate pair of four bytes stays at
    // four, so twice the input leaves room to spare.
    std::vector<char> out(in.size() * 2 + 16);
    const auto *units = reinterpret_cast<const UChar *>(in.data());
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = 0;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, units,
                    static_cast<int32_t>(in.size() / 2), &status);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToUtf16_icu(benchmark::State &s) {
    utf8ToUtf16IcuOf(s, mixedUtf8());
}
void Utf16ToUtf8_icu(benchmark::State &s) {
    utf16ToUtf8IcuOf(s, mixedUtf16());
}
void Utf8ToUtf16Large_icu(benchmark::State &s) {
    utf8ToUtf16IcuOf(s, repeated(mixedUtf8(), s.range(0)));
}
void Utf16ToUtf8Large_icu(benchmark::State &s) {
    utf16ToUtf8IcuOf(s, repeated(mixedUtf16(), s.range(0)));
}
void Cp1252ToUtf16_icu(benchmark::State &s) {
    toUtf16Icu(s, "windows-1252", westernCp1252());
}
void Utf16ToCp1252_icu(benchmark::State &s) {
    fromUtf16Icu(s, "windows-1252", westernUtf16());
}
// windows-31j is the registered name of Microsoft's 932 variant of Shift JIS.
void Cp932ToUtf16_icu(benchmark::State &s) {
    toUtf16Icu(s, "windows-31j", japaneseCp932());
}
void Utf16ToCp932_icu(benchmark::State &s) {
    fromUtf16Icu(s, "windows-31j", japaneseUtf16());
}
#endif

} // namespace

// Names have the form conversion/engine, so a filter on the first part runs all engines on the
// same text side by side.
BENCHMARK(Utf8ToUtf16_vantrel)->Name("Utf8ToUtf16/vantrel");
BENCHMARK(Utf8ToUtf16_iconv)->Name("Utf8ToUtf16/iconv");
BENCHMARK(Utf16ToUtf8_vantrel)->Name("Utf16ToUtf8/vantrel");
BENCHMARK(Utf16ToUtf8_iconv)->Name("Utf16ToUtf8/iconv");
BENCHMARK(Cp1252ToUtf16_vantrel)->Name("Cp1252ToUtf16/vantrel");
BENCHMARK(Cp1252ToUtf16_iconv)->Name("Cp1252ToUtf16/iconv");
BENCHMARK(Utf16ToCp1252_vantrel)->Name("Utf16ToCp1252/vantrel");
BENCHMARK(Utf16ToCp1252_iconv)->Name("Utf16ToCp1252/iconv");
BENCHMARK(Cp932ToUtf16_vantrel)->Name("Cp932ToUtf16/vantrel");
BENCHMARK(Cp932ToUtf16_iconv)->Name("Cp932ToUtf16/iconv");
BENCHMARK(Utf16ToCp932_vantrel)->Name("Utf16ToCp932/vantrel");
BENCHMARK(Utf16ToCp932_iconv)->Name("Utf16ToCp932/iconv");
BENCHMARK(ConvertData_vantrel)->Name("ConvertData/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertData_iconv)->Name("ConvertData/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertDataInner_vantrel)
    ->Name("ConvertDataInner/vantrel")
    ->Unit(benchmark::kMillisecond);
// Each Arg is one run and reaches the function as range(0), the size in MB for repeated.
BENCHMARK(Utf8ToUtf16Large_vantrel)->Name("Utf8ToUtf16Large/vantrel")->Arg(4)->Arg(40);
BENCHMARK(Utf8ToUtf16Large_iconv)->Name("Utf8ToUtf16Large/iconv")->Arg(4)->Arg(40);
BENCHMARK(Utf16ToUtf8Large_vantrel)->Name("Utf16ToUtf8Large/vantrel")->Arg(4)->Arg(40);
BENCHMARK(Utf16ToUtf8Large_iconv)->Name("Utf16ToUtf8Large/iconv")->Arg(4)->Arg(40);
BENCHMARK(ConvertData1252ToUtf8_vantrel)
    ->Name("ConvertData1252ToUtf8/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertData1252ToUtf8_iconv)
    ->Name("ConvertData1252ToUtf8/iconv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Cp932FirstUse_vantrel)->Name("Cp932FirstUse/vantrel")->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_ICU
BENCHMARK(Utf8ToUtf16_icu)->Name("Utf8ToUtf16/icu");
BENCHMARK(Utf16ToUtf8_icu)->Name("Utf16ToUtf8/icu");
BENCHMARK(Utf8ToUtf16Large_icu)->Name("Utf8ToUtf16Large/icu")->Arg(4)->Arg(40);
BENCHMARK(Utf16ToUtf8Large_icu)->Name("Utf16ToUtf8Large/icu")->Arg(4)->Arg(40);
BENCHMARK(Cp1252ToUtf16_icu)->Name("Cp1252ToUtf16/icu");
BENCHMARK(Utf16ToCp1252_icu)->Name("Utf16ToCp1252/icu");
BENCHMARK(Cp932ToUtf16_icu)->Name("Cp932ToUtf16/icu");
BENCHMARK(Utf16ToCp932_icu)->Name("Utf16ToCp932/icu");
#endif
