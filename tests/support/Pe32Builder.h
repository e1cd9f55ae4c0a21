// Small PE32 images made in memory, so that the executable editor's tests need no cross
// compiler, and an independent reader of the parts the tests compare (sections, data
// directories, the resource tree, the checksum). Written from the published PE/COFF format,
// apart from the library's own editor; nothing here uses GoogleTest, so the fuzz targets can
// build their seeds with it too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// One resource: a type, a name or number, a language and the bytes. An empty typeName or name
// means the number is used.
struct Pe32Resource {
    uint16_t typeId = 10;
    std::u16string typeName;
    uint16_t nameId = 0;
    std::u16string name;
    uint16_t language = 1033;
    std::string data;
};

struct Pe32Options {
    // A .rsrc section holding the resource table (with an empty tree when no resources).
    bool withResources = true;
    std::vector<Pe32Resource> resources;
    // The .rsrc section's bytes as given instead of a tree made from `resources` (for hostile
    // trees); its first byte is the root directory.
    std::string rawResourceSection;
    // An uninitialised section (.bss, no bytes in the file) before .rsrc.
    bool bssBeforeResources = true;
    // .rsrc as the second section instead of after .text, .data and .bss.
    bool resourcesSecond = false;
    // A .reloc section after .rsrc whose blocks name pages of .text and .data.
    bool relocationsAfterResources = false;
    // A further block in it naming the first page of .rsrc.
    bool relocationIntoResources = false;
    // A data section (.extra) after all the others.
    bool sectionAfterResources = false;
    // Bytes after the last section.
    std::string overlay;
    // A certificate table (WIN_CERTIFICATE around these bytes) after the overlay, named by
    // data directory 4.
    std::string certificate;
    // Hostile fields: the optional header's magic, e_lfanew, the number of sections.
    uint16_t magic = 0x10B;
    int64_t lfanew = -1;       // -1: the normal place
    int32_t sectionCount = -1; // -1: the real count
    // A named COFF symbol table of these bytes, placed at the start of the overlay.
    std::string symbolTable;
};

// The image; its CheckSum is valid.
std::string buildPe32(const Pe32Options &options);

// What parsePe32 reads.
struct PeSection {
    std::string name;
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t sizeOfRawData = 0;
    uint32_t pointerToRawData = 0;
    // The section's raw bytes.
    std::string bytes;
};

struct PeInfo {
    bool ok = false;
    std::string error;
    uint32_t lfanew = 0;
    uint32_t sizeOfImage = 0;
    uint32_t checkSum = 0;
    uint32_t fileAlignment = 0;
    uint32_t sectionAlignment = 0;
    uint32_t pointerToSymbolTable = 0;
    uint32_t directoryRva[16] = {};
    uint32_t directorySize[16] = {};
    std::vector<PeSection> sections;
};

PeInfo parsePe32(const std::string &image);

// One leaf of the resource tree: its path as "type/name/language" (numbers in decimal, names
// in UTF-8) and its bytes.
struct PeResourceLeaf {
    std::string path;
    std::string data;
    uint32_t dataRva = 0;
};

struct PeResources {
    bool ok = false;
    std::string error;
    // Every directory lists named entries first, sorted by code unit, then numbers ascending.
    bool sorted = true;
    std::vector<PeResourceLeaf> leaves;
};

// The resource tree, walked depth-first in directory order.
PeResources listPeResources(const std::string &image);

// The CheckSum the image should carry (16-bit words with the carries folded in, the field
// itself read as 0, plus the length), added up one word at a time.
uint32_t peChecksumOf(const std::string &image);

// A small .ico file of `count` images (16, 32, 48 ... pixels square, 32 bits per pixel), each
// image's pixels filled from `seed`.
std::string buildIcon(int count, uint8_t seed);

} // namespace vantrel::test
