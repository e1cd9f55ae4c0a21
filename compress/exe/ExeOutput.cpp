/*
 * Streams the output strictly forwards, with write as the single path that fill, padTo and the
 * copy methods go through. That keeps the file, the checksum and the position in step. The bulk
 * methods share one block buffer, so its contents last only until the next of them runs. Once fail
 * has set m_failed, nothing clears it.
 */
#include "compress/exe/ExeOutput.h"

#include "compress/exe/ExeSourceFile.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// Bytes moved per read and write when copying.
constexpr uint64_t kBlockSize = 256 * 1024;

} // namespace

ExeOutput::ExeOutput(platform::FileReplacer &out, const char *utf8Path, ProgressMonitor *monitor,
                     LogBase &log)
    : m_out(out), m_path(utf8Path), m_monitor(monitor), m_log(log) {}

bool ExeOutput::write(const void *data, uint64_t count) {
    if (m_failed)
        return false;
    if (count == 0)
        return true;
    if (!m_out.write(data, count)) {
        StringBuffer err;
        err.appendLastWindowsError();
        m_log.logData("osErrorInfo", err.getString());
        return fail("Failed to write the executable");
    }
    // Counted only after the file has taken the bytes, so an abort reported below still leaves the
    // checksum and position covering them.
    m_checksum.add(static_cast<const unsigned char *>(data), count);
    m_position += count;
    if (m_monitor != nullptr) {
        bool abort = false;
        m_monitor->consumeProgress64(count, &abort);
        if (abort || m_monitor->wasAborted())
            return fail("Writing the executable was aborted by the application");
    }
    return true;
}

bool ExeOutput::fill(unsigned char value, uint64_t count) {
    unsigned char *buffer = block();
    // The same block is written again and again, so at most one block needs setting.
    std::memset(buffer, value, std::min(count, kBlockSize));
    while (count > 0) {
        const uint64_t n = std::min(count, kBlockSize);
        if (!write(buffer, n))
            return false;
        count -= n;
    }
    return true;
}

bool ExeOutput::padTo(uint64_t offset) {
    if (m_failed)
        return false;
    // Output cannot be rewound, so an offset behind the position is an error in the layout; an
    // equal offset writes nothing.
    if (offset < m_position) {
        m_log.logData("offset", std::to_string(offset).c_str());
        return fail("The executable's layout runs backwards");
    }
    return fill(0, offset - m_position);
}

bool ExeOutput::copySource(ExeSourceFile &source, uint64_t offset, uint64_t count) {
    unsigned char *buffer = block();
    while (count > 0 && !m_failed) {
        // The last block is the remainder: 600 KiB goes out as 256, 256 and 88 KiB.
        const uint64_t n = std::min(count, kBlockSize);
        if (!source.read(offset, buffer, n)) {
            m_log.logData("offset", std::to_string(offset).c_str());
            return fail("Failed to read the source executable");
        }
        if (!write(buffer, n))
            return false;
        offset += n;
        count -= n;
    }
    return !m_failed;
}

bool ExeOutput::copyFile(platform::File &file, uint64_t count, const char *utf8Path) {
    unsigned char *buffer = block();
    while (count > 0 && !m_failed) {
        const uint64_t n = std::min(count, kBlockSize);
        // A short read fails just like a read error, because the caller has already fixed the
        // size.
        if (file.read(buffer, n) != static_cast<int64_t>(n)) {
            m_log.logData("resourceFile", utf8Path);
            return fail("The resource's file changed size while it was written");
        }
        if (!write(buffer, n))
            return false;
        count -= n;
    }
    return !m_failed;
}

bool ExeOutput::fail(const char *message) {
    // Only the first failure is logged here, and the constant false lets callers return the call
    // directly.
    if (!m_failed) {
        m_log.logError(message);
        m_log.logData("filename", m_path);
    }
    m_failed = true;
    return false;
}

// Allocated on first use and then kept, so an output that only sees write calls never needs it.
unsigned char *ExeOutput::block() {
    if (m_block.empty())
        m_block.resize(kBlockSize);
    return m_block.data();
}

} // namespace vantrel
