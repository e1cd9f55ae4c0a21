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

/// One entry of a Zip archive, as Zip's methods return it: its name, comment, time, sizes and
/// compression, its data read, replaced or extracted.
///
/// The caller owns the object. It keeps the archive's entries alive, so it stays usable after
/// its Zip is gone. An entry made with the parameterless constructor stands for none: its
/// members do nothing and give false, 0, null or empty values. A member that fails returns
/// false, null or an empty array; the entry has no log of its own, so LastErrorText and the
/// other LastError members give its archive's log, which then says why.
class VANTREL_API ZipEntry {
public:
    /// An entry that stands for none.
    ZipEntry();
    /// Frees this object's hold on the entry.
    ~ZipEntry();
    ZipEntry(const ZipEntry &) = delete;
    ZipEntry &operator=(const ZipEntry &) = delete;

    /// The entry's comment.
    /// @{
    String get_Comment();
    void put_Comment(const String &comment);
    /// @}
    /// The size of the entry's stored data; above 4 GiB - 1 it reads as 0xFFFFFFFF.
    uint32_t get_CompressedLength();
    /// The size of the entry's uncompressed data; above 4 GiB - 1 it reads as 0xFFFFFFFF.
    uint32_t get_UncompressedLength();
    /// The deflate level the entry is written with: 0, 6, 7, 8 or 9 (any other value set
    /// becomes 6).
    /// @{
    int32_t get_CompressionLevel();
    void put_CompressionLevel(int32_t level);
    /// @}
    /// 0 stored, 8 deflated (any other value set becomes 8).
    /// @{
    int32_t get_CompressionMethod();
    void put_CompressionMethod(int32_t method);
    /// @}
    /// The entry's id, unique in the process (Zip::GetEntryByID finds it).
    int32_t get_EntryID();
    /// Where the data comes from: 0 the archive it was opened from, 1 a file on disk, 2 memory,
    /// 3 none (a deleted entry).
    int32_t get_EntryType();
    /// The entry's date and time, to the second; milliseconds are dropped when set and read
    /// as 0. 0001-01-01 00:00:00 when the entry has no time.
    /// @{
    DateTime get_FileDateTime();
    void put_FileDateTime(const DateTime &time);
    /// @}
    /// The entry's name in the archive; it reads with "\\" between its parts.
    /// @{
    String get_FileName();
    void put_FileName(const String &name);
    /// @}
    /// Whether the entry is a directory.
    bool get_IsDirectory();

    /// Adds bytes to the end of the entry's data (the entry then holds its data in memory).
    bool AppendData(const ByteArray &data);
    /// Replaces the entry's data by the bytes (the entry then holds its data in memory).
    bool ReplaceData(const ByteArray &data);
    /// The entry's data as the archive stores it (compressed, and encrypted when the archive
    /// is); empty on failure.
    ByteArray Copy();
    /// Copy's bytes as base64 text; null on failure.
    String CopyToBase64();
    /// Copy's bytes as hexadecimal text; null on failure.
    String CopyToHex();
    /// Extracts the entry below the directory (created when missing), with its directory part;
    /// a name that would leave the directory is refused.
    bool Extract(const String &dir);
    /// Extract without the entry's directory part.
    bool ExtractInto(const String &dir);
    /// The entry's data uncompressed, checked against its stored CRC-32 and size; empty on
    /// failure.
    ByteArray Inflate();
    /// The data as ANSI text, with CR LF line ends when `crlf` is set and LF ones otherwise;
    /// null on failure.
    String InflateToString(bool crlf);
    /// The data as ANSI text, line ends unchanged; null on failure.
    String InflateToString2();
    /// The data as text in the named charset; null on failure.
    String InflateToString3(const String &charset);
    /// The following entry of the archive, or null at the end.
    std::unique_ptr<ZipEntry> NextEntry();

    /// The archive's error log as text, with CR LF line ends.
    String get_LastErrorText();
    /// The archive's error log as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The archive's error log as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the archive's XML error log to the file.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native entry, which this object then owns.
    VANTREL_LOCAL explicit ZipEntry(vantrel::ZipEntryDn *native);
    VANTREL_LOCAL vantrel::ZipEntryDn *native() const noexcept { return m_entry.get(); }

    FacadePtr<vantrel::ZipEntryDn> m_entry;
};

} // namespace Vantrel
