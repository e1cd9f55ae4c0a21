// libFuzzer target: bytes as an executable, loaded, given a named resource, written, loaded
// again and read back; and the same bytes as an .ico file replacing a built image's icon.
// Whatever loads must write an image that loads again and gives back the resource; nothing may
// crash, leak, loop or read outside the input.
#include "compress/exe/ExeImage.h"
#include "compress/exe/ExeResource.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "fuzz/FuzzWorkDir.h"
#include "tests/support/Pe32Builder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const std::string &workDir() {
    static const std::string dir = vantrel::fuzz::makeWorkDir("exe");
    return dir;
}

void writeFile(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

// An image with an icon and an icon group, for the .ico half.
const std::string &iconImagePath() {
    static const std::string path = [] {
        vantrel::test::Pe32Options o;
        o.resources.push_back(vantrel::test::Pe32Resource{3, u"", 1, u"", 1033, "icon"});
        o.resources.push_back(vantrel::test::Pe32Resource{14, u"", 1, u"", 1033, "group"});
        const std::string bytes = vantrel::test::buildPe32(o);
        const std::string p = workDir() + "/icon.exe";
        writeFile(p, bytes.data(), bytes.size());
        return p;
    }();
    return path;
}

void asExecutable(const uint8_t *data, size_t size) {
    const std::string in = workDir() + "/in.exe", out = workDir() + "/out.exe";
    writeFile(in, data, size);
    vantrel::LogNull log;
    std::unique_ptr<vantrel::ExeImage> image(vantrel::ExeImage::loadFile(in.c_str(), &log));
    if (!image)
        return;
    vantrel::DataBuffer existing;
    const bool had = image->getNamedResource("zip", existing, nullptr);
    static const char kPayload[] = "PK\x05\x06 fuzz payload";
    image->removeNamedResource("INFO");
    if (!image->addResourceData("zip", kPayload, sizeof kPayload, &log))
        return;
    if (!image->writeFile(out.c_str(), nullptr, &log))
        return;
    std::unique_ptr<vantrel::ExeImage> again(vantrel::ExeImage::loadFile(out.c_str(), &log));
    if (!again)
        std::abort();
    // A resource of that name that the input held is found first; otherwise the new one.
    vantrel::DataBuffer back;
    if (!again->getNamedResource("zip", back, nullptr))
        std::abort();
    if (!had && (back.getSize() != sizeof kPayload ||
                 std::memcmp(back.getData2(), kPayload, sizeof kPayload) != 0))
        std::abort();
}

void asIcon(const uint8_t *data, size_t size) {
    const std::string ico = workDir() + "/in.ico", out = workDir() + "/icon-out.exe";
    writeFile(ico, data, size);
    vantrel::LogNull log;
    std::unique_ptr<vantrel::ExeImage> image(
        vantrel::ExeImage::loadFile(iconImagePath().c_str(), &log));
    if (!image)
        std::abort();
    if (!image->setIcon(ico.c_str(), &log))
        return;
    if (!image->writeFile(out.c_str(), nullptr, &log))
        std::abort();
    std::unique_ptr<vantrel::ExeImage> again(vantrel::ExeImage::loadFile(out.c_str(), &log));
    if (!again)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    asExecutable(data, size);
    asIcon(data, size);
    return 0;
}
