// libzip's side of the unzip benchmarks: every entry of an archive into files below a directory.
#pragma once
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel::bench {

// Opens the archive, makes each entry's directories and copies its data out through zip_fread;
// a name ending in "/" is a directory. False when anything fails.
inline bool libzipExtractAll(const std::string &archive, const std::string &outDir) {
    namespace fs = std::filesystem;
    std::vector<char> buffer(1 << 16);
    int error = 0;
    zip_t *z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    bool ok = z != nullptr;
    const zip_int64_t n = ok ? zip_get_num_entries(z, 0) : 0;
    for (zip_int64_t i = 0; ok && i < n; ++i) {
        const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        const fs::path target = fs::path(outDir) / name;
        std::error_code ec;
        if (!name.empty() && name.back() == '/') {
            fs::create_directories(target, ec);
            ok = !ec;
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            ok = false;
            break;
        }
        zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        FILE *o = std::fopen(target.c_str(), "wb");
        ok = f != nullptr && o != nullptr;
        zip_int64_t got = 0;
        while (ok && (got = zip_fread(f, buffer.data(), buffer.size())) > 0)
            ok = std::fwrite(buffer.data(), 1, static_cast<size_t>(got), o) ==
                 static_cast<size_t>(got);
        ok = ok && got == 0;
        if (o != nullptr)
            std::fclose(o);
        if (f != nullptr)
            zip_fclose(f);
    }
    if (z != nullptr)
        zip_close(z);
    return ok;
}

} // namespace vantrel::bench
#endif
