#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsGzip;
}

namespace Vantrel {

/// Compresses files and byte arrays into gzip members (RFC 1952, readable by gzip and every
/// other gzip reader) and uncompresses them again.
///
/// The member's optional header fields are properties: a compress writes them, an uncompress
/// replaces Filename, Comment and ExtraData with those of the first member (LastMod, the time
/// to write, stays). Every member of a stream is uncompressed and each one's CRC-32 and size
/// are checked. Results are new values the caller owns.
///
/// An output file appears only once it is complete: a method that fails leaves none behind and
/// an existing file as it was. A method that fails returns false or, when it returns bytes, an
/// empty array; the error log (LastErrorText and the other LastError members) then says why.
class VANTREL_API Gzip {
public:
    /// No header fields set.
    Gzip();
    /// Frees the object.
    ~Gzip();
    Gzip(const Gzip &) = delete;
    Gzip &operator=(const Gzip &) = delete;

    /// FNAME: the name stored in (or read from) the member.
    /// @{
    String get_Filename();
    void put_Filename(const String &name);
    /// @}
    /// FCOMMENT: the comment stored in (or read from) the member.
    /// @{
    String get_Comment();
    void put_Comment(const String &comment);
    /// @}
    /// FEXTRA's bytes, at most 65535 of them (a compress with more fails).
    /// @{
    ByteArray get_ExtraData();
    void put_ExtraData(const ByteArray &data);
    /// @}
    /// MTIME, in UTC: the time written by the compress methods (CompressFile takes the input's
    /// last write time). 0001-01-01 00:00:00 while no time is known. A time outside 1970 to 2106
    /// is written as 0, gzip's "no time". Milliseconds are dropped. An uncompress does not read
    /// it back.
    /// @{
    DateTime get_LastMod();
    void put_LastMod(const DateTime &time);
    /// @}

    /// The file as one member, FNAME its last path component.
    bool CompressFile(const String &inPath, const String &outPath);
    /// As CompressFile, storing `storedName` as FNAME.
    bool CompressFile2(const String &inPath, const String &storedName, const String &outPath);
    /// Uncompresses a gzip file. With an empty output path the output is named after the
    /// member's FNAME (only its last component, in the current directory; a name that leaves
    /// the directory or names an existing file is refused), else after the input path without
    /// ".gz" or ".GZ", else "ungzip.dat". A member's MTIME becomes the output file's
    /// modification time.
    bool UncompressFile(const String &inPath, const String &outPath);
    /// The file compressed as one member, in memory.
    ByteArray CompressFileToMem(const String &inPath);
    /// The gzip file's uncompressed data.
    ByteArray UncompressFileToMem(const String &inPath);
    /// The bytes compressed as one member into the file.
    bool CompressMemToFile(const ByteArray &data, const String &outPath);
    /// The gzip bytes uncompressed into the file; the output path may be empty as for
    /// UncompressFile.
    bool UncompressMemToFile(const ByteArray &data, const String &outPath);
    /// The bytes compressed as one member.
    ByteArray CompressMemory(const ByteArray &data);
    /// The gzip bytes uncompressed.
    ByteArray UncompressMemory(const ByteArray &data);

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native object, which this object then owns.
    VANTREL_LOCAL explicit Gzip(vantrel::ClsGzip *native);
    VANTREL_LOCAL vantrel::ClsGzip *native() const noexcept { return m_gz.get(); }

    FacadePtr<vantrel::ClsGzip> m_gz;
};

} // namespace Vantrel
