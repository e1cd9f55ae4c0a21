#pragma once
#include "compress/exe/PeChecksum.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class ExeSourceFile;
class LogBase;
class ProgressMonitor;
namespace platform {
class File;
class FileReplacer;
} // namespace platform

// The new executable as it is written: every byte goes to the replacement file in order, into
// the running checksum and, when there is one, to the progress monitor. A failed write is
// logged once with the output path; every later call then fails at once.
class ExeOutput {
public:
    ExeOutput(platform::FileReplacer &out, const char *utf8Path, ProgressMonitor *monitor,
              LogBase &log);
    ExeOutput(const ExeOutput &) = delete;
    ExeOutput &operator=(const ExeOutput &) = delete;

    bool write(const void *data, uint64_t count);
    // `count` bytes of one value.
    bool fill(unsigned char value, uint64_t count);
    // Zero bytes up to `offset`; false when the output is already past it.
    bool padTo(uint64_t offset);
    // `count` bytes of the source from `offset`, in blocks.
    bool copySource(ExeSourceFile &source, uint64_t offset, uint64_t count);
    // Exactly `count` bytes of an open file from its current position; false, logged, when it
    // gives fewer.
    bool copyFile(platform::File &file, uint64_t count, const char *utf8Path);

    uint64_t position() const { return m_position; }
    uint32_t checksum() const { return m_checksum.finish(m_position); }
    bool failed() const { return m_failed; }

private:
    bool fail(const char *message);
    unsigned char *block();

    platform::FileReplacer &m_out;
    const char *m_path;
    ProgressMonitor *m_monitor;
    LogBase &m_log;
    PeChecksum m_checksum;
    uint64_t m_position = 0;
    bool m_failed = false;
    std::vector<unsigned char> m_block;
};

} // namespace vantrel
