// libFuzzer target: archive bytes opened from memory through the zip facade and listed as XML,
// then cut by the archive chopper in a file holding a copy. The file left behind must be a
// prefix of the input. Nothing may crash, leak or read outside the input.
#include "compress/zip/ZipDn.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// One scratch file per process, removed after every input.
const std::string &scratchPath() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("vantrel-ziplist-fuzz-" + std::to_string(getpid())))
                                        .string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    vantrel::ZipDn zip;
    if (zip.OpenFromMemory(data, static_cast<uint32_t>(size))) {
        vantrel::XString xml;
        zip.GetDirectoryAsXML(xml);
    }

    const std::string &path = scratchPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    vantrel::XString p;
    p.setFromUtf8(path.c_str());
    vantrel::ClsZip2 *archive = zip.getZip();
    if (archive == nullptr || !archive->ChopZip(p))
        std::abort();
    std::ifstream in(path, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(path.c_str());
    if (left.size() > size || std::memcmp(left.data(), data, left.size()) != 0)
        std::abort();
    return 0;
}
