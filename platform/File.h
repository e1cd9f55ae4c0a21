#pragma once
#include <cstdint>
#include <string>

namespace vantrel::platform {

// The form of a caller's UTF-8 path given to the system: '\' is taken as a separator.
std::string toSystemPath(const char *utf8Path);

// An open file descriptor with EINTR-safe, loop-until-done reads and writes and 64-bit sizes.
// Every failing member sets the thread's last error (OsError.h).
class File {
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;

    // Opens an existing file for reading.
    bool openForRead(const char *utf8Path);
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // The file's size in bytes.
    bool getSize(uint64_t &size) const;

    // Reads until `count` bytes arrived or the file ends; returns the number read, or -1 on error.
    int64_t read(void *buffer, uint64_t count);

    // Writes all `count` bytes; false on error (the last error tells why).
    bool writeAll(const void *data, uint64_t count);

private:
    int m_fd = -1;
};

// Creates or replaces the file with exactly these bytes (an empty block makes an empty file).
// A regular file is written to a temporary file in the same directory and renamed over the
// target, so a failure leaves the old file as it was.
bool writeWholeFile(const char *utf8Path, const void *data, uint64_t count);

// The process's current directory, or an empty text when it cannot be read.
std::string currentDirectory();

} // namespace vantrel::platform
