// Gzip and UnixCompress: compresses bytes and files into gzip members and .Z data and back,
// with the member's stored name, comment and time.
#include "examples/ExampleSupport.h"

#include <Vantrel/ByteBuffer.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Gzip.h>
#include <Vantrel/UnixCompress.h>

#include <cstdint>
#include <cstdio>
#include <string>

using example::fail;

int main() {
    example::TempDir dir("vantrel-gzip");

    // Some repetitive text, so that the compressors have something to find.
    Vantrel::ByteBuffer text;
    for (int line = 1; line <= 200; ++line)
        text.AppendStr("line " + std::to_string(line) + ": the quick brown fox\n", "utf-8");
    const Vantrel::ByteArray original = text.GetBytes();

    // A gzip member in memory, its optional header fields set first.
    Vantrel::Gzip gzip;
    gzip.put_Filename("fox.txt");
    gzip.put_Comment("made by the gzip example");
    gzip.put_LastMod(Vantrel::DateTime(2024, 5, 17, 12, 30, 0));
    const Vantrel::ByteArray member = gzip.CompressMemory(original);
    if (member.size() < 2 || member[0] != 0x1F || member[1] != 0x8B)
        fail("CompressMemory", gzip.get_LastErrorText());
    std::printf("gzip: %zu bytes -> %zu bytes\n", original.size(), member.size());

    // MTIME, bytes 4 to 7 of the member (RFC 1952), holds the time in seconds since 1970.
    const uint32_t mtime = member[4] | member[5] << 8 | member[6] << 16 | uint32_t{member[7]} << 24;
    if (mtime != 1715949000)
        fail("the member's MTIME is not 2024-05-17 12:30:00 UTC");

    // Uncompressing reads the stored name and comment back from the member.
    Vantrel::Gzip reader;
    if (reader.UncompressMemory(member) != original)
        fail("UncompressMemory", reader.get_LastErrorText());
    std::printf("stored name %s, comment \"%s\", MTIME %u\n", reader.get_Filename().utf8().c_str(),
                reader.get_Comment().utf8().c_str(), mtime);
    if (reader.get_Filename().utf8() != "fox.txt")
        fail("the stored name did not come back");

    // Files: the output appears only once it is complete.
    if (!text.WriteFile(dir / "fox.txt"))
        fail("cannot write fox.txt");
    if (!gzip.CompressFile(dir / "fox.txt", dir / "fox.txt.gz"))
        fail("CompressFile", gzip.get_LastErrorText());
    if (!gzip.UncompressFile(dir / "fox.txt.gz", dir / "fox-again.txt"))
        fail("UncompressFile", gzip.get_LastErrorText());
    Vantrel::ByteBuffer again;
    if (!again.AppendFromFile(dir / "fox-again.txt") || again.GetBytes() != original)
        fail("the uncompressed file differs");

    // Damaged data fails with the reason in the log; nothing is returned.
    Vantrel::ByteArray damaged = member;
    damaged[damaged.size() - 8] ^= 0xFF; // a byte of the stored CRC-32
    if (!reader.UncompressMemory(damaged).empty())
        fail("a damaged member was accepted");
    std::printf("a damaged member fails:\n%s", reader.get_LastErrorText().utf8().c_str());

    // The same data in the .Z form of the Unix compress utility (magic 1F 9D).
    Vantrel::UnixCompress z;
    const Vantrel::ByteArray compressed = z.CompressMemory(original);
    if (compressed.size() < 2 || compressed[0] != 0x1F || compressed[1] != 0x9D)
        fail("UnixCompress::CompressMemory", z.get_LastErrorText());
    if (z.UncompressMemory(compressed) != original)
        fail("UnixCompress::UncompressMemory", z.get_LastErrorText());
    std::printf(".Z:  %zu bytes -> %zu bytes\n", original.size(), compressed.size());
    return 0;
}
