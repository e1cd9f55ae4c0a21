// Zip and ZipEntry: builds an archive from files on disk and from bytes in memory, writes it,
// opens it again, lists and reads its entries and extracts it, counting the entries written
// through an event.
#include "examples/ExampleSupport.h"

#include <Vantrel/ByteBuffer.h>
#include <Vantrel/Zip.h>
#include <Vantrel/ZipEntry.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

using example::fail;
using example::writeText;

int main() {
    example::TempDir dir("vantrel-zip");
    std::filesystem::create_directories(dir.path() / "site" / "css");
    writeText(dir / "site/index.html", "<html><body>Hello</body></html>\n");
    writeText(dir / "site/css/style.css", "body { margin: 0 }\n");

    // A new archive: every file below site/ (the walk starts at AppendFromDir), one entry made
    // from bytes. Nothing is read from disk before WriteZip.
    Vantrel::Zip zip;
    if (!zip.NewZip(dir / "site.zip"))
        fail("NewZip", zip.get_LastErrorText());
    zip.put_AppendFromDir(dir / "site");
    if (!zip.AppendFiles("*", true))
        fail("AppendFiles", zip.get_LastErrorText());
    const Vantrel::String notes = u8"Gr\u00FC\u00DFe: the archive's notes.\n";
    Vantrel::ByteBuffer noteBytes;
    noteBytes.AppendStr(notes, "utf-8");
    std::unique_ptr<Vantrel::ZipEntry> added = zip.AppendData("notes.txt", noteBytes.GetBytes());
    if (!added)
        fail("AppendData", zip.get_LastErrorText());

    // Events are raised only while EnableEvents is on.
    int zipped = 0;
    zip.OnFileZipped.add([&zipped](Vantrel::Zip &, Vantrel::FileZippedEventArgs &args) {
        ++zipped;
        std::printf("zipped %-16s %3u -> %3u bytes\n", args.get_FileName().utf8().c_str(),
                    args.get_FileSize(), args.get_CompressedSize());
    });
    zip.put_EnableEvents(true);
    if (!zip.WriteZipAndClose())
        fail("WriteZipAndClose", zip.get_LastErrorText());
    if (zipped != 3)
        fail("OnFileZipped was not raised for each of the three files");

    // Open it again and list it: entry names read with "\" between their parts.
    Vantrel::Zip archive;
    if (!archive.OpenZip(dir / "site.zip"))
        fail("OpenZip", archive.get_LastErrorText());
    std::printf("%d entries, %d files\n", archive.get_NumEntries(), archive.get_FileCount());
    for (std::unique_ptr<Vantrel::ZipEntry> entry = archive.FirstEntry(); entry;
         entry = entry->NextEntry()) {
        std::printf("  %-18s %s %3u bytes, method %d\n", entry->get_FileName().utf8().c_str(),
                    entry->get_IsDirectory() ? "dir " : "file", entry->get_UncompressedLength(),
                    entry->get_CompressionMethod());
    }

    // One entry's data, read back in its charset.
    std::unique_ptr<Vantrel::ZipEntry> entry = archive.GetEntryByName("notes.txt");
    if (!entry)
        fail("GetEntryByName", archive.get_LastErrorText());
    const Vantrel::String text = entry->InflateToString3("utf-8");
    if (text != notes)
        fail("InflateToString3 gave other text", entry->get_LastErrorText());

    // Extract everything; the count is -1 on failure.
    const int32_t extracted = archive.Unzip(dir / "out");
    if (extracted != archive.get_NumEntries())
        fail("Unzip", archive.get_LastErrorText());
    if (!std::filesystem::is_regular_file(dir.path() / "out" / "css" / "style.css"))
        fail("Unzip did not write css/style.css");
    std::printf("extracted %d entries\n", extracted);

    // A failure answers false and says why in the log.
    Vantrel::Zip missing;
    if (missing.OpenZip(dir / "no-such.zip"))
        fail("OpenZip opened a missing file");
    std::printf("opening a missing archive fails:\n%s", missing.get_LastErrorText().utf8().c_str());
    return 0;
}
