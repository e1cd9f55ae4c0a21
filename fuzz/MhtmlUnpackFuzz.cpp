// libFuzzer target: arbitrary bytes as an MHT document unpacked into a fresh directory, in both
// the general and the Internet Explorer steps (the From field decides). Whatever the part names
// say ("../x", "/etc/y", NUL and control bytes), nothing may appear outside the target: the
// work directory holds the target alone afterwards, and everything below it is a plain file or
// directory.
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "fuzz/FuzzWorkDir.h"
#include "web/mht/Mhtml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string &root = vantrel::fuzz::makeWorkDir("mhtml-unpack");
    const std::string target = root + "/out";
    std::error_code ec;
    fs::remove_all(target, ec);

    vantrel::StringBuffer text;
    text.appendN(reinterpret_cast<const char *>(data), static_cast<int>(size));
    vantrel::Mhtml engine;
    vantrel::LogNull log;
    engine.unpackMhtText(text, target.c_str(), "index.html", "html_parts", &log);

    for (const auto &entry : fs::directory_iterator(root, ec))
        if (entry.path() != target)
            std::abort();
    for (auto it = fs::recursive_directory_iterator(target, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            std::abort();
    }
    return 0;
}
