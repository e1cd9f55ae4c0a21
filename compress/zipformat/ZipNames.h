// Zip entry names: stored in the archive's code page, or in UTF-8 under flag bit 11 or an
// Info-ZIP Unicode Path field; held inside the library as UTF-8.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class StringBuffer;

// How the archive writer names one entry.
struct ZipNameRule {
    int codePage = 437;
    // The caller set the code page: names it holds go in it, whatever the entry.
    bool codePageChosen = false;
    // The central record says made by MS-DOS (host byte 0).
    bool madeByDos = true;
    // The name is the one read from an opened archive, kept; its bytes are then in a
    // character set nobody recorded unless it came with flag bit 11.
    bool carriedOver = false;
    // The entry was read with flag bit 11.
    bool cameAsUtf8 = false;
};

class ZipNames {
public:
    // The code page of names that no flag or field marks otherwise, when the archive's own
    // conversion yields nothing.
    static constexpr int kFallbackCodePage = 437;

    // The stored bytes converted from the code page to UTF-8 (replacing `out`). With
    // `fallback437`, bytes whose conversion yields nothing are converted from 437 instead.
    static void codePageToUtf8(const unsigned char *bytes, uint32_t length, int codePage,
                               bool fallback437, StringBuffer &out);
    // An entry's name as UTF-8 (replacing `out`): the bytes themselves under flag bit 11 when
    // they are well-formed UTF-8; else the name of a Unicode Path field whose CRC matches, from
    // the first extra area that has one; else codePageToUtf8.
    static void entryNameToUtf8(const unsigned char *bytes, uint32_t length, uint16_t bitFlags,
                                const unsigned char *extra, uint32_t extraLength,
                                const unsigned char *otherExtra, uint32_t otherExtraLength,
                                int codePage, bool fallback437, StringBuffer &out);
    // A UTF-8 name converted into the code page for writing (replacing `out`); false when a
    // character has no form there.
    static bool utf8ToCodePage(const StringBuffer &utf8, int codePage, DataBuffer &out);
    // The bytes an entry name is stored as (replacing `out`): its form in the code page when it
    // converts there and back unchanged, else its UTF-8 bytes. True when they are UTF-8 beyond
    // ASCII, which flag bit 11 must then say in both headers. A name that is not well-formed
    // UTF-8 is stored as it is, unflagged.
    static bool storedNameBytes(const StringBuffer &utf8, int codePage, DataBuffer &out);
    // The bytes an entry's name is written as (replacing `out`); true when flag bit 11 must
    // mark them as UTF-8. Readers on Unix-like systems convert a name without the flag from
    // code page 437 only in an entry made by MS-DOS and keep the raw bytes of any other, so a
    // new name of an entry made elsewhere, and a name read with the flag, goes in UTF-8.
    // Otherwise (and always under a chosen code page) storedNameBytes decides, which gives a
    // kept name the bytes it was read from.
    static bool writtenNameBytes(const StringBuffer &utf8, const ZipNameRule &rule,
                                 DataBuffer &out);
    // Appends an Info-ZIP Unicode Path field to an extra area for a name beyond ASCII written
    // as `stored` with `utf8Flag`, where it fits, unless the name is UTF-8 under the flag in an
    // entry not made by MS-DOS: Debian's unzip converts the names of MS-DOS-made entries from
    // 437 even under the flag and keeps the raw bytes of an unflagged name in others, and it,
    // 7-Zip and Python take the field's name instead. Nothing for a kept name read without the
    // flag, whose true characters are unknown.
    static void addUnicodePathField(const StringBuffer &utf8, const DataBuffer &stored,
                                    const ZipNameRule &rule, bool utf8Flag, DataBuffer &extra);

    // The name an entry is written under: without `discardPaths` the whole name, else the part
    // after its last slash or backslash; a non-empty prefix in front; for an entry made from a
    // file or directory, backslashes become slashes and a directory's name ends in "/".
    static void storedEntryName(const char *utf8Name, bool discardPaths, const char *pathPrefix,
                                bool fromFileSystem, bool isDirectory, StringBuffer &out);

    static bool isWellFormedUtf8(const unsigned char *bytes, uint32_t length);
};

} // namespace vantrel
