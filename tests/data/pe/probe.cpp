// The program of the executable fixtures: it finds an RCDATA resource of its own by walking
// the resource directory of its mapped image (names compared exactly, as stored) and prints
// its size and CRC-32, and it asks the system for the resource INFO, which the system finds by
// searching sorted directory entries.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Bitwise CRC-32 with the reflected polynomial, starting from all ones and inverted at the end. It
// needs no table, and no data at all gives 0.
unsigned long crc32(const unsigned char *p, unsigned long n) {
    unsigned long c = 0xFFFFFFFFul;
    for (unsigned long i = 0; i < n; ++i) {
        c ^= p[i];
        // The term 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320ul & (0ul - (c & 1)));
    }
    return c ^ 0xFFFFFFFFul;
}

// The entries lie in memory directly after the directory header, the named ones first and those
// with a numeric id after them.
const IMAGE_RESOURCE_DIRECTORY_ENTRY *entries(const IMAGE_RESOURCE_DIRECTORY *d) {
    return reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY_ENTRY *>(d + 1);
}

// The low 31 bits of a name field are an offset from the start of the resource section to a
// counted UTF-16 string. It has no terminator, so the lengths are compared before the characters.
bool sameName(const unsigned char *root, DWORD nameField, const char *name) {
    const auto *s =
        reinterpret_cast<const IMAGE_RESOURCE_DIR_STRING_U *>(root + (nameField & 0x7FFFFFFF));
    if (s->Length != std::strlen(name))
        return false;
    for (WORD i = 0; i < s->Length; ++i) {
        // The detour through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9 and not
        // 0xFFE9.
        if (s->NameString[i] != static_cast<WCHAR>(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const char *wanted = argc > 1 ? argv[1] : "data";
    // The module handle is the address of the mapped image, so relative addresses from the headers
    // can be added to it directly.
    const auto *base = reinterpret_cast<const unsigned char *>(GetModuleHandleA(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // Reads the 32-bit header layout; in a 64-bit image the data directory lies at another offset.
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    // Doubles as the exit code and as the stop condition of the name loop: 0 once the resource is
    // found.
    int status = 1;
    if (dir.VirtualAddress != 0) {
        const unsigned char *root = base + dir.VirtualAddress;
        const auto *top = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY *>(root);
        // Starts after the named types, since RCDATA is identified by a number.
        for (int t = top->NumberOfNamedEntries;
             t < top->NumberOfNamedEntries + top->NumberOfIdEntries; ++t) {
            const IMAGE_RESOURCE_DIRECTORY_ENTRY &type = entries(top)[t];
            // 10 is the id of RCDATA, and the high bit of the offset marks a subdirectory rather
            // than a data entry.
            if (type.Name != 10 || !(type.OffsetToData & 0x80000000))
                continue;
            const auto *names = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY *>(
                root + (type.OffsetToData & 0x7FFFFFFF));
            for (int n = 0; n < names->NumberOfNamedEntries && status != 0; ++n) {
                const IMAGE_RESOURCE_DIRECTORY_ENTRY &e = entries(names)[n];
                if (!sameName(root, e.Name, wanted) || !(e.OffsetToData & 0x80000000))
                    continue;
                const auto *langs = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY *>(
                    root + (e.OffsetToData & 0x7FFFFFFF));
                // Takes the first language, whichever it is. Its offset counts from the resource
                // root, while the data entry's own offset counts from the image base, hence the
                // two bases.
                const auto *data = reinterpret_cast<const IMAGE_RESOURCE_DATA_ENTRY *>(
                    root + entries(langs)[0].OffsetToData);
                std::printf("found %s %lu %08lx\n", wanted, static_cast<unsigned long>(data->Size),
                            crc32(base + data->OffsetToData, data->Size));
                status = 0;
            }
        }
    }
    if (status != 0)
        std::printf("missing %s\n", wanted);
    // Independent of the walk above: its outcome is printed but does not change the exit code.
    HRSRC info = FindResourceA(nullptr, "INFO", MAKEINTRESOURCEA(10));
    if (info != nullptr)
        std::printf("INFO %lu\n", static_cast<unsigned long>(SizeofResource(nullptr, info)));
    else
        std::printf("INFO missing\n");
    return status;
}
