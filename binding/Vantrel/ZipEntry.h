#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ZipEntryDn;
}

namespace Vantrel {

// One entry of a Zip archive, as Zip's methods return it. It keeps the archive's entries alive,
// so it stays usable after its Zip is gone. An entry made with the parameterless constructor
// stands for none: its members do nothing and give false, 0, null or empty values.
class VANTREL_API ZipEntry {
public:
    ZipEntry();
    ~ZipEntry();
    ZipEntry(const ZipEntry &) = delete;
    ZipEntry &operator=(const ZipEntry &) = delete;

    String get_Comment();
    void put_Comment(const String &comment);
    // Sizes of the entry's data; above 4 GiB - 1 they read as 0xFFFFFFFF.
    uint32_t get_CompressedLength();
    uint32_t get_UncompressedLength();
    int32_t get_CompressionLevel();
    void put_CompressionLevel(int32_t level);
    // 0 stored, 8 deflated.
    int32_t get_CompressionMethod();
    void put_CompressionMethod(int32_t method);
    int32_t get_EntryID();
    // Where the data comes from: 0 the archive it was opened from, 1 a file on disk, 2 memory,
    // 3 none (a deleted entry).
    int32_t get_EntryType();
    // To the second; milliseconds are dropped when set and read as 0. 0001-01-01 00:00:00
    // when the entry has no time.
    DateTime get_FileDateTime();
    void put_FileDateTime(const DateTime &time);
    String get_FileName();
    void put_FileName(const String &name);
    bool get_IsDirectory();

    // Adds bytes to the entry's data, respectively replaces it.
    bool AppendData(const ByteArray &data);
    bool ReplaceData(const ByteArray &data);
    // The entry's data as stored (compressed), as bytes, base64 or hexadecimal text.
    ByteArray Copy();
    String CopyToBase64();
    String CopyToHex();
    // Extracts into the directory, with the entry's directory part, respectively without it.
    bool Extract(const String &dir);
    bool ExtractInto(const String &dir);
    // The entry's data uncompressed; as ANSI text with CR LF line ends when `crlf` is set and
    // LF ones otherwise, respectively as text in the named charset.
    ByteArray Inflate();
    String InflateToString(bool crlf);
    String InflateToString2();
    String InflateToString3(const String &charset);
    // The following entry of the archive, or null.
    std::unique_ptr<ZipEntry> NextEntry();

    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native entry, which this object then owns.
    VANTREL_LOCAL explicit ZipEntry(vantrel::ZipEntryDn *native);
    VANTREL_LOCAL vantrel::ZipEntryDn *native() const noexcept { return m_entry.get(); }

    FacadePtr<vantrel::ZipEntryDn> m_entry;
};

} // namespace Vantrel
