/*
 * Writes a file under a temporary name and lets it take the target's name only at commit. begin()
 * abandons any file in progress, opens the replacer's file and wraps it in an OutputFile, to which
 * the Output methods forward. The wrapper also marks the state: while m_out is null, seeks return
 * false, tell and write return 0 and commit is refused. After a commit or an abandon, begin() can
 * start another file on the same object.
 */
#include "foundation/streams/ReplacingOutputFile.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/system/OsError.h"

namespace vantrel {

namespace {

// The message, the file's name and the system's text for the last error (read first).
void logFailure(LogBase *log, const char *message, const std::string &path) {
    if (!log)
        return;
    StringBuffer err;
    err.appendLastWindowsError();
    log->logError(message);
    log->logData("filename", path.c_str());
    log->logData("osErrorInfo", err.getString());
}

} // namespace

ReplacingOutputFile::ReplacingOutputFile() = default;

ReplacingOutputFile::~ReplacingOutputFile() {
    abandon();
}

bool ReplacingOutputFile::begin(const char *utf8Path, bool mayReplace, LogBase *log) {
    abandon();
    m_path = utf8Path ? utf8Path : "";
    m_mayReplace = mayReplace;
    if (m_path.empty()) {
        if (log)
            log->logError("Cannot create file, filename is empty.");
        return false;
    }
    platform::FileStatus existing;
    if (!mayReplace && platform::getFileStatus(m_path.c_str(), existing, false)) {
        // logFailure logs the text of the last system error, and a status call that succeeded
        // leaves no fitting one, so the code is set here first.
        platform::setLastError(platform::kErrorFileExists);
        logFailure(log, "The file already exists.", m_path);
        return false;
    }
    if (!m_replacer.begin(m_path.c_str())) {
        logFailure(log, "Failed to create file", m_path);
        return false;
    }
    m_out = std::make_unique<OutputFile>(&m_replacer.file());
    return true;
}

platform::File &ReplacingOutputFile::file() {
    return m_replacer.file();
}

bool ReplacingOutputFile::commit(LogBase *log) {
    if (!m_out) {
        if (log)
            log->logError("No output file to put in place.");
        return false;
    }
    // The OutputFile holds a pointer to the replacer's file, so it goes first. With m_out null, a
    // second commit is refused whether or not this one succeeds.
    m_out.reset();
    const bool ok = m_mayReplace ? m_replacer.commit() : m_replacer.commitNew();
    if (!ok)
        logFailure(log, "Failed to put the output file in place", m_path);
    return ok;
}

void ReplacingOutputFile::abandon() {
    m_out.reset();
    m_replacer.abandon();
}

bool ReplacingOutputFile::seekToEnd() {
    return m_out && m_out->seekToEnd();
}

bool ReplacingOutputFile::seek(uint32_t offset) {
    return m_out && m_out->seek(offset);
}

uint32_t ReplacingOutputFile::tell() {
    return m_out ? m_out->tell() : 0;
}

uint32_t ReplacingOutputFile::write(const void *data, uint32_t size, uint32_t count) {
    return m_out ? m_out->write(data, size, count) : 0;
}

bool ReplacingOutputFile::seek64(uint32_t low, uint32_t high) {
    return m_out && m_out->seek64(low, high);
}

uint64_t ReplacingOutputFile::tell64() {
    return m_out ? m_out->tell64() : 0;
}

} // namespace vantrel
