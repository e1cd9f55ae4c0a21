// libFuzzer target: the input bytes become attachment names (with bodies) and a ".zip"
// attachment; the e-mail saves every attachment into a directory that holds a live and a
// dangling symlink, expands the archive and saves again. Nothing may appear outside that
// directory, and the symlinks' targets stay as they were.
//
// Input: a flag byte (bit 0: OverwriteExisting; bits 1-3: how many names), then each name as a
// length byte and its bytes, then the archive's bytes.
#include <Vantrel/Email.h>

#include "binding/runtime/NativeAccess.h"
#include "fuzz/FuzzWorkDir.h"
#include "include/mime/ClsEmail.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The target sits a few levels down so that a name climbing out with ".." lands in a folder
// this target watches.
const char *const kTargetRel = "a/b/c/d/target";

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const std::string &what) {
    std::fprintf(stderr, "EmailSaveFuzz: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string &work = vantrel::fuzz::makeWorkDir("emailsave");
    const fs::path root(work);
    const fs::path target = root / kTargetRel;
    const fs::path outside = root / "outside";
    std::error_code ec;
    fs::remove_all(root / "a", ec);
    fs::create_directories(target);
    fs::create_directories(outside);
    {
        std::ofstream(outside / "victim", std::ios::binary) << "victim";
    }
    fs::remove(outside / "missing", ec);
    fs::create_symlink(outside / "victim", target / "link", ec);
    fs::create_symlink(outside / "missing", target / "dangling", ec);

    size_t pos = 0;
    const uint8_t flags = size > 0 ? data[pos++] : 0;
    const int numNames = (flags >> 1) & 7;
    std::vector<std::string> names;
    for (int i = 0; i < numNames && pos < size; ++i) {
        const size_t claimed = data[pos++];
        const size_t n = std::min(claimed, size - pos);
        names.emplace_back(reinterpret_cast<const char *>(data + pos), n);
        pos += n;
    }
    const Vantrel::ByteArray archive(data + pos, data + size);

    // Where a name that climbs past the watched folders would land, and whether it is there now.
    std::vector<std::pair<fs::path, bool>> escapes;
    for (const std::string &name : names) {
        const fs::path normal = (target / name).lexically_normal();
        if (normal.string().rfind(root.string() + "/", 0) != 0)
            escapes.emplace_back(normal, fs::exists(fs::symlink_status(normal, ec)));
    }

    Vantrel::Email email;
    Vantrel::NativeAccess::native(&email)->setUnzipLimit(uint64_t{8} << 20);
    email.put_OverwriteExisting((flags & 1) != 0);
    for (size_t i = 0; i < names.size(); ++i)
        email.AddDataAttachment(names[i], Vantrel::ByteArray(1 + i % 3, static_cast<uint8_t>(i)));
    email.AddDataAttachment("archive.zip", archive);
    email.SaveAllAttachments(target.string());
    email.UnzipAttachments();
    email.SaveAllAttachments(target.string());

    // Only the target's chain of folders, the target's contents and the outside folder exist.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec)
            break;
        const fs::path rel = it->path().lexically_relative(root);
        const std::string text = rel.generic_string();
        const bool chain = std::string(kTargetRel).rfind(text, 0) == 0 &&
                           (text.size() == std::string(kTargetRel).size() ||
                            kTargetRel[text.size()] == '/');
        const bool inside = text.rfind(std::string(kTargetRel) + "/", 0) == 0;
        if (!chain && !inside && text != "outside" && text != "outside/victim")
            fail("a file outside the target: " + text);
        // Nothing below the target is a directory: every file is written at its top.
        if (inside && it->is_directory() && !it->is_symlink())
            fail("a directory inside the target: " + text);
    }
    if (readFile(outside / "victim") != "victim")
        fail("the live link's target changed");
    if (fs::exists(fs::symlink_status(outside / "missing")))
        fail("the dangling link's target was made");
    for (const auto &[path, existed] : escapes)
        if (!existed && fs::exists(fs::symlink_status(path, ec)))
            fail("a name escaped: " + path.string());
    return 0;
}
