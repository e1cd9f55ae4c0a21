#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsZ;
}

namespace Vantrel {

// Compresses files and byte arrays into the .Z form of the classic Unix compress utility and
// uncompresses them again; the output is interchangeable with that utility's. An output file
// appears only once it is complete: a method that fails leaves none behind and an existing file
// as it was. A method that returns bytes returns an empty array when it fails; the error log
// then says why.
class VANTREL_API UnixCompress {
public:
    UnixCompress();
    ~UnixCompress();
    UnixCompress(const UnixCompress &) = delete;
    UnixCompress &operator=(const UnixCompress &) = delete;

    bool CompressFile(const String &inPath, const String &outPath);
    bool UncompressFile(const String &inPath, const String &outPath);
    ByteArray CompressFileToMem(const String &inPath);
    ByteArray UncompressFileToMem(const String &inPath);
    bool CompressMemToFile(const ByteArray &data, const String &outPath);
    bool UncompressMemToFile(const ByteArray &data, const String &outPath);
    ByteArray CompressMemory(const ByteArray &data);
    ByteArray UncompressMemory(const ByteArray &data);

    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    // Writes the XML error log to the file; false for an empty path or when it cannot be
    // written.
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native object, which this object then owns.
    VANTREL_LOCAL explicit UnixCompress(vantrel::ClsZ *native);
    VANTREL_LOCAL vantrel::ClsZ *native() const noexcept { return m_z.get(); }

    FacadePtr<vantrel::ClsZ> m_z;
};

} // namespace Vantrel
