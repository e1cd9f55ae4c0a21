#pragma once
#include "foundation/streams/Output.h"
#include "foundation/streams/OutputFile.h"
#include "platform/files/File.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

class LogBase;

// An output file that appears only once it is committed: the bytes go to a temporary file
// beside the target (created exclusively, mode 0600), which commit() renames to the target.
// An output destroyed uncommitted, or whose writes or commit failed, leaves no new file and an
// existing file as it was (platform::FileReplacer).
class ReplacingOutputFile : public Output {
public:
    ReplacingOutputFile();
    // Abandons an uncommitted file.
    ~ReplacingOutputFile() override;

    // Prepares the file for `utf8Path`. With `mayReplace` clear an existing entry of that name
    // (a symlink included) is refused now, and again at the commit should one appear meanwhile.
    // False with the reason logged.
    bool begin(const char *utf8Path, bool mayReplace, LogBase *log);
    // The file being written, for setting its times before the commit.
    platform::File &file();
    // Puts the file in place; false with the reason logged (nothing is then left behind).
    bool commit(LogBase *log);
    // Removes the temporary file.
    void abandon();

    bool seekToEnd() override;
    bool seek(uint32_t offset) override;
    uint32_t tell() override;
    uint32_t write(const void *data, uint32_t size, uint32_t count) override;
    bool seek64(uint32_t low, uint32_t high) override;
    uint64_t tell64() override;

private:
    platform::FileReplacer m_replacer;
    std::unique_ptr<OutputFile> m_out;
    std::string m_path;
    bool m_mayReplace = true;
};

} // namespace vantrel
