// Zip entry names: stored in the archive's code page, or in UTF-8 under flag bit 11 or an
// Info-ZIP Unicode Path field; held inside the library as UTF-8.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class StringBuffer;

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
    // The name an entry is written under: without `discardPaths` the whole name, else the part
    // after its last slash or backslash; a non-empty prefix in front; for an entry made from a
    // file or directory, backslashes become slashes and a directory's name ends in "/".
    static void storedEntryName(const char *utf8Name, bool discardPaths, const char *pathPrefix,
                                bool fromFileSystem, bool isDirectory, StringBuffer &out);

    static bool isWellFormedUtf8(const unsigned char *bytes, uint32_t length);
};

} // namespace vantrel
