#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsZ;
}

namespace Vantrel {

/// Compresses files and byte arrays into the .Z form of the classic Unix compress utility and
/// uncompresses them again; the output is interchangeable with that utility's.
///
/// Results are new values the caller owns. An output file appears only once it is complete: a
/// method that fails leaves none behind and an existing file as it was. A method that fails
/// returns false or, when it returns bytes, an empty array; the error log (LastErrorText and
/// the other LastError members) then says why.
class VANTREL_API UnixCompress {
public:
    /// A new object.
    UnixCompress();
    /// Frees the object.
    ~UnixCompress();
    UnixCompress(const UnixCompress &) = delete;
    UnixCompress &operator=(const UnixCompress &) = delete;

    /// The file compressed into the output file.
    bool CompressFile(const String &inPath, const String &outPath);
    /// The .Z file uncompressed into the output file.
    bool UncompressFile(const String &inPath, const String &outPath);
    /// The file compressed, in memory.
    ByteArray CompressFileToMem(const String &inPath);
    /// The .Z file's uncompressed data.
    ByteArray UncompressFileToMem(const String &inPath);
    /// The bytes compressed into the file.
    bool CompressMemToFile(const ByteArray &data, const String &outPath);
    /// The .Z bytes uncompressed into the file.
    bool UncompressMemToFile(const ByteArray &data, const String &outPath);
    /// The bytes compressed.
    ByteArray CompressMemory(const ByteArray &data);
    /// The .Z bytes uncompressed.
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
    VANTREL_LOCAL explicit UnixCompress(vantrel::ClsZ *native);
    VANTREL_LOCAL vantrel::ClsZ *native() const noexcept { return m_z.get(); }

    FacadePtr<vantrel::ClsZ> m_z;
};

} // namespace Vantrel
