// The simple archive's reader (the stub side of WriteExe2) on any bytes: the start marker,
// header, settings, password check (fixed password "fuzz") and every record, unpacked beneath
// a fresh directory.
#include "compress/sfx/SimpleArchive.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "fuzz/FuzzWorkDir.h"
#include "platform/files/BeneathDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vantrel;
    static const std::string &root = fuzz::makeWorkDir("simplearchive");
    const std::string target = root + "/target";
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    std::filesystem::create_directory(target, ignored);
    SaMemoryInput input(data, size);
    SimpleArchive archive;
    archive.setInput(&input);
    if (!archive.findStart() || !archive.readHeader() || !archive.readSettings())
        return 0;
    StringBuffer value;
    archive.getSetting("appTitle", value);
    archive.setPassword("fuzz");
    if (archive.isEncrypted() && !archive.checkPassword())
        return 0;
    platform::BeneathDir dir;
    if (!dir.open(target.c_str()))
        return 0;
    LogNull log;
    bool finished = false;
    // Each record reads at least five bytes, so the loop ends with the input.
    while (!finished && archive.unpackNext(dir, finished, nullptr, log)) {
    }
    return 0;
}
