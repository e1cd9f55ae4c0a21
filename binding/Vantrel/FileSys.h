#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsFileSys;
}

namespace Vantrel {

/// File-system helpers for applications: reading a whole text file in a named charset.
///
/// A failed call returns null; the error log (LastErrorText and the other LastError members)
/// then says why.
class VANTREL_API FileSys {
public:
    /// A new object with an empty error log.
    FileSys();
    /// Frees the object.
    ~FileSys();
    FileSys(const FileSys &) = delete;
    FileSys &operator=(const FileSys &) = delete;

    /// The file's text decoded from the charset ("utf-8", "utf-16", "shift_jis" ...; an unknown
    /// or empty name means the ANSI code page), without its byte-order mark. Null when the file
    /// cannot be read or the charset has no conversion; the error log then says why.
    String ReadTextFile(const String &path, const String &charset);

    /// The error log of the last call as XML (the same as LastErrorXml).
    String get_LastError();
    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing, and the object stays
    /// usable until it is destroyed.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsFileSys *native() const noexcept { return m_fs.get(); }

    FacadePtr<vantrel::ClsFileSys> m_fs;
};

} // namespace Vantrel
