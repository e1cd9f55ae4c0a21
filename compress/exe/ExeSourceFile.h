#pragma once
#include "platform/files/File.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class LogBase;

// The executable being edited, opened read-only and read at offsets (pread). It is never
// mapped: a mapped file that shrinks kills its reader, while a read here that comes up short
// is an ordinary failure. One window keeps the bytes read last, so that the resource walk,
// which reads small records close to each other, makes few system calls.
class ExeSourceFile {
public:
    // Opens the file and takes its size; the opener's failure is logged.
    bool open(const char *utf8Path, LogBase &log);
    uint64_t size() const { return m_size; }
    // The permission bits of the file as opened.
    bool getStatus(platform::FileStatus &out) const { return m_file.getStatus(out); }

    // Whether [offset, offset + length) lies inside the file.
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }
    // Exactly `length` bytes at `offset` into `out`; false when they are not all there.
    bool read(uint64_t offset, void *out, uint64_t length);
    // `length` bytes at `offset` through the window, valid until the next call; null when
    // they are not all there.
    const unsigned char *view(uint64_t offset, uint32_t length);

private:
    static constexpr uint32_t kWindowSize = 64 * 1024;

    platform::File m_file;
    uint64_t m_size = 0;
    std::vector<unsigned char> m_window;
    uint64_t m_windowOffset = 0;
    uint64_t m_windowLength = 0;
};

} // namespace vantrel
