#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

class DataBuffer;
class HashConvert;
class StringBuffer;
class UnicodeLookup;

// Converts byte strings between Windows code pages. Every conversion goes through UTF-16LE
// (1200): directly when one side is 1200 or UTF-8, else in two passes through a temporary
// UTF-16LE buffer. Code pages: 1200, 1201 (UTF-16BE), 65000 (UTF-7), 65001 (UTF-8), 65005 and
// 65006 (UTF-32LE/BE), 50220-50222 (ISO-2022-JP), 50225 (ISO-2022-KR) and the stored table
// pages of CodePageData.
//
// A small value object: make one for a conversion and drop it. Copies take the error settings
// only. One object is used by one thread at a time; the process-wide tables it reads are built
// once per code page, safely from any thread. Nothing is logged.
//
// Every conversion appends to `out` (bstrToUtf8 excepted) and returns true when every character
// converted (or the input was empty); a character that the target cannot represent makes it
// false, and the error action decides what is written in its place.
class EncodingConvert : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 141;
    static constexpr uint32_t kMaxErrorBytes = 100;

    // What stands in place of a character that does not convert.
    enum ErrorAction : int32_t {
        kDrop = 0,
        // The bytes of setErrorBytes.
        kSubstitute = 1,
        // "&#x", two upper-case hexadecimal digits per source byte, ";".
        kHexReference = 2,
        // The character converted into the alternate code page (or the target when none).
        kAlternateCodePage = 6,
        // The character's source bytes unchanged.
        kPassThrough = 7,
        // Decoding a single byte to UTF-16 only: the byte as the code unit 0x00-0xFF.
        kByteAsUnit = 8,
    };

    enum class MapDirection { FromUnicode, ToUnicode };

    class CodeMap;

    EncodingConvert();
    EncodingConvert(const EncodingConvert &other);
    EncodingConvert &operator=(const EncodingConvert &other);
    ~EncodingConvert() override;

    // The main conversion. Equal code pages or a target of 0 copy the input and give true; a
    // null pointer or length 0 gives true with nothing written; a code page without a
    // conversion gives false with nothing written.
    bool EncConvert(int32_t fromCodePage, int32_t toCodePage, const void *data, uint32_t length,
                    DataBuffer &out);

    // EncConvert that is true only when the output converts back to exactly the input, so a
    // best-fit substitute ("-" for U+2013 in ISO-8859-1) counts as a character that did not
    // convert. The output is appended whatever the result.
    bool convertExactly(int32_t fromCodePage, int32_t toCodePage, const void *data, uint32_t length,
                        DataBuffer &out);

    // EncConvert with the process's ANSI (platform::getAnsiCodePage) or OEM code page as the
    // source, respectively the target.
    bool ansiToCodePage(int32_t toCodePage, const void *data, uint32_t length, DataBuffer &out);
    bool codePageToAnsi(int32_t fromCodePage, const void *data, uint32_t length, DataBuffer &out);
    bool oemToCodePage(int32_t toCodePage, const void *data, uint32_t length, DataBuffer &out);
    bool codePageToOem(int32_t fromCodePage, const void *data, uint32_t length, DataBuffer &out);

    // EncConvert with charset names turned into code pages by CharsetNaming; an unknown name
    // gives false with nothing written (the source name is looked up first).
    bool convertByNames(const char *fromCharset, const char *toCharset, const void *data,
                        uint32_t length, DataBuffer &out);
    bool convertFromName(const char *fromCharset, int32_t toCodePage, const void *data,
                         uint32_t length, DataBuffer &out);
    bool convertToName(int32_t fromCodePage, const char *toCharset, const void *data,
                       uint32_t length, DataBuffer &out);

    // Appends the target's byte-order mark (65001 EF BB BF, 1200 FF FE, 1201 FE FF, none for
    // other pages), then converts. A target of 0 means the source code page.
    bool convertWithBom(int32_t fromCodePage, int32_t toCodePage, const void *data, uint32_t length,
                        DataBuffer &out);

    // Replaces `out` with the UTF-16 form of the UTF-8 text. When that gives nothing (an empty
    // text, or nothing but dropped invalid bytes) the text's bytes are taken as ANSI text.
    void utf8ToBstr(const StringBuffer &utf8, std::u16string &out);
    // Clears `out` and writes the UTF-8 form of the text; a null text leaves `out` alone and
    // gives true. False when a unit did not convert (an unpaired surrogate).
    bool bstrToUtf8(const std::u16string *text, DataBuffer &out);
    bool bstrToUtf8(const std::u16string &text, DataBuffer &out);

    // The error settings (0, 0 and none after construction). setErrorBytes keeps at most the
    // first kMaxErrorBytes bytes.
    void setErrorAction(int32_t action);
    void setAltCodePage(int32_t codePage);
    void setErrorBytes(const void *bytes, uint32_t count);
    int32_t getErrorAction() const;
    int32_t getAltCodePage() const;
    uint32_t getErrorByteCount() const;
    const unsigned char *getErrorBytes() const;

    // The process-wide maps. Each is built on the first conversion that needs it, once (safe
    // when several threads need it at the same time), and stays for the life of the process.
    // Unknown code pages are ignored. 52936 shares the maps of 936.
    static void loadFromUnicodeMap(int32_t codePage);
    static void loadToUnicodeMap(int32_t codePage);
    // Unpacks a stored blob ("x" + base64 of the payload, or another tag + base64 of a bzip2
    // buffer) and inserts its pairs into `target` in the given direction. A blob that does not
    // decode leaves the map as it was.
    static void loadMapBlob(const char *blob, HashConvert &target, MapDirection direction);
    // Deletes every map; a later conversion builds the maps it needs again. Must not run while
    // any other thread converts.
    static void freeAllMaps();

    // Whether the code page has stored tables (a single- or multi-byte page this engine routes).
    static bool isTableCodePage(int32_t codePage);
    static bool isMultiByteTablePage(int32_t codePage);
    // The hash-table sizes of the page's maps in the HashConvert form (0 for an unknown page).
    static int32_t fromUnicodeSlotCount(int32_t codePage);
    static int32_t toUnicodeSlotCount(int32_t codePage);

    // The in-memory maps, built privately (not stored in the process-wide slots); null for an
    // unknown page or the wrong kind of page. They answer every look-up as the HashConvert maps
    // filled by loadMapBlob would. Used by the table tests and the first-use benchmark.
    static std::unique_ptr<CodeMap> buildFromUnicodeMap(int32_t codePage);
    static std::unique_ptr<CodeMap> buildMultiByteToUnicodeMap(int32_t codePage);
    static std::unique_ptr<UnicodeLookup> buildSingleByteToUnicodeMap(int32_t codePage);

private:
    struct Spans;
    class Output;
    enum class Kind { Utf8Sequence, SingleByte, DoubleByte };

    void check() const;
    void copySettings(const EncodingConvert &other);

    // The process-wide maps of a page, built when missing; null for a page without them.
    static const CodeMap *fromUnicodeMap(int32_t codePage);
    static const CodeMap *multiByteToUnicodeMap(int32_t codePage);
    static const UnicodeLookup *singleByteToUnicodeMap(int32_t codePage);

    bool convertDirect(int32_t from, int32_t to, const unsigned char *data, uint32_t length,
                       DataBuffer &out);
    bool convertRouted(int32_t from, int32_t to, const unsigned char *data, uint32_t length,
                       DataBuffer &out);
    bool fromUnicodeTable(int32_t to, const unsigned char *data, uint32_t length, DataBuffer &out);
    bool toUnicodeTable(int32_t from, const unsigned char *data, uint32_t length, DataBuffer &out);
    bool toUnicodeSingle(const UnicodeLookup &map, const unsigned char *data, uint32_t length,
                         Output &o);
    bool toUnicodeMulti(int32_t from, const CodeMap &map, const unsigned char *data,
                        uint32_t length, Output &o);
    bool utf8ToUtf16(const unsigned char *data, uint32_t length, DataBuffer &out);
    bool utf16ToUtf8(const unsigned char *data, uint32_t length, DataBuffer &out);
    bool utf8ToUtf8(const unsigned char *data, uint32_t length, DataBuffer &out);

    // Fallback output for an unconvertible UTF-16 character (one unit or a surrogate pair).
    void unitFallback(const unsigned char *unit, uint32_t n, Output &o);
    // Fallback output for unconvertible source bytes of the given kind.
    void bytesFallback(Kind kind, const unsigned char *bytes, uint32_t n, Output &o);
    void writeFallback(const unsigned char *bytes, uint32_t n, Output &o);
    void writeHexReference(const unsigned char *bytes, uint32_t n, Output &o);
    // A nested conversion with action 0, restoring this conversion's state afterwards.
    bool reconvert(bool direct, int32_t from, int32_t to, const unsigned char *bytes, uint32_t n,
                   DataBuffer &out);

    uint8_t m_magic = kCheckByte;
    int32_t m_errorAction = 0;
    int32_t m_altCodePage = 0;
    uint32_t m_errorByteCount = 0;
    unsigned char m_errorBytes[kMaxErrorBytes] = {};
    int32_t m_lastSource = 0;
    int32_t m_lastTarget = 0;
    // Set while the first pass of a two-pass conversion runs: fallback output then goes to
    // m_spans, to be copied verbatim into the final output by the second pass.
    bool m_marking = false;
    bool m_secondPass = false;
    Spans *m_spans = nullptr;
    // Set during the nested conversion of a fallback.
    bool m_reconverting = false;
};

// One in-memory map: keys of 1 or 2 bytes to values of 1 or 2 bytes, the first value inserted
// for a key winning, as in HashConvert. Two-byte keys index a two-level table: in the
// from-Unicode direction by the UTF-16 unit (key low byte first), in the to-Unicode direction by
// lead byte and trail byte.
class EncodingConvert::CodeMap {
public:
    explicit CodeMap(MapDirection direction);
    CodeMap(const CodeMap &) = delete;
    CodeMap &operator=(const CodeMap &) = delete;
    ~CodeMap();

    // An entry: 0 when absent, else the value length in bits 16-17 and the value bytes in the
    // low 16 bits (first byte lowest).
    static constexpr uint32_t kLengthShift = 16;

    // Inserts unless the key already has a value; longer keys or values are ignored.
    void insert(const unsigned char *key, uint32_t keyLength, const unsigned char *value,
                uint32_t valueLength);
    void remove(const unsigned char *key, uint32_t keyLength);
    // Copies the value and returns its length; 0 when absent.
    uint32_t lookup(const unsigned char *key, uint32_t keyLength, unsigned char value[2]) const;

    void setAsciiTransparent(bool flag) { m_asciiTransparent = flag; }
    bool isAsciiTransparent() const { return m_asciiTransparent; }
    MapDirection direction() const { return m_direction; }
    uint32_t entryCount() const { return m_count; }

    // The entry of a one-byte key.
    uint32_t single(unsigned char b) const { return m_single[b]; }
    // The entry of the from-Unicode key of a unit.
    uint32_t unit(uint16_t u) const { return m_pages[u >> 8][u & 0xFF]; }
    // The entry of the to-Unicode key (lead, trail).
    uint32_t pair(unsigned char lead, unsigned char trail) const { return m_pages[lead][trail]; }
    // Whether any two-byte key starts with this lead byte (to-Unicode direction).
    bool hasLead(unsigned char lead) const { return m_pages[lead] != kEmptyPage; }

private:
    static const uint32_t kEmptyPage[256];
    uint32_t *slotFor(const unsigned char *key, uint32_t keyLength, bool create);

    MapDirection m_direction;
    bool m_asciiTransparent = false;
    uint32_t m_count = 0;
    uint32_t m_single[256] = {};
    const uint32_t *m_pages[256];
    std::unique_ptr<uint32_t[]> m_owned[256];
};

} // namespace vantrel
