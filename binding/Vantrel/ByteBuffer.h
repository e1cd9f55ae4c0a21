#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class DataBuffer;
}

namespace Vantrel {

/// A growable byte buffer: build binary data piece by piece, from byte arrays, from text in a
/// named charset and from files, and read it back whole or in parts.
///
/// Every read returns a new ByteArray that the caller owns; the buffer keeps its content. The
/// class has no error log: a file method answers false when it fails, and the other members
/// cannot fail.
class VANTREL_API ByteBuffer {
public:
    /// An empty buffer.
    ByteBuffer();
    /// Frees the content.
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;

    /// The number of bytes held.
    uint32_t get_Length();

    /// A copy of the whole content.
    ByteArray GetBytes();
    /// The first min(count, Length) bytes.
    ByteArray Left(uint32_t count);
    /// The last min(count, Length) bytes.
    ByteArray Right(uint32_t count);
    /// At most `count` bytes from `start`; empty when `start` is at or past the end.
    ByteArray Mid(uint32_t start, uint32_t count);

    /// Replaces the content by the bytes.
    void Replace(const ByteArray &data);
    /// Places the bytes after the content.
    void Append(const ByteArray &data);
    /// Places the bytes before the content.
    void Prepend(const ByteArray &data);
    /// Places the text in the charset ("utf-8", "windows-1252", "shift_jis" ...) after the
    /// content; an unknown or empty name means the ANSI code page. A character the charset
    /// lacks becomes a close one or is dropped. No byte-order mark is added.
    void AppendStr(const String &text, const String &charset);
    /// Places the text in the charset before the content, as AppendStr converts it.
    void PrependStr(const String &text, const String &charset);

    /// Appends the whole file; false, content unchanged, when it cannot be read.
    bool AppendFromFile(const String &path);
    /// Writes the content as the whole file (an empty buffer writes an empty file); false
    /// when it cannot be written.
    bool WriteFile(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing, and the object stays
    /// usable until it is destroyed.
    void Dispose();

private:
    friend struct NativeAccess;
    // Adopts a native buffer made by another public class; null makes an empty buffer.
    VANTREL_LOCAL explicit ByteBuffer(vantrel::DataBuffer *native);
    VANTREL_LOCAL vantrel::DataBuffer *native() const noexcept { return m_db.get(); }

    FacadePtr<vantrel::DataBuffer> m_db;
};

} // namespace Vantrel
