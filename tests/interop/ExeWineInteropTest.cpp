// An edited MinGW program still runs under wine (32-bit, Debian's wine 8.0) and finds its
// embedded archive: the probe of tests/data/pe/ walks its own mapped resource directory for
// the "data" resource, and asks the system for its INFO resource.
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::XString;

namespace {

// Runs the program under wine in a prefix of the test's own; wine's own messages are dropped.
std::string underWine(const std::string &prefix, const std::string &exe, const std::string &arg) {
    const vt::CommandResult r = vt::runCommand(
        {"env", "WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "sh",
         "-c", "timeout 300 wine \"$0\" \"$1\" 2>/dev/null", exe, arg});
    std::string out;
    for (char c : r.output)
        if (c != '\r')
            out += c;
    return out;
}

std::string expectedLine(const std::string &zip) {
    char line[80];
    std::snprintf(
        line, sizeof line, "found data %zu %08lx\n", zip.size(),
        crc32(0, reinterpret_cast<const Bytef *>(zip.data()), static_cast<uInt>(zip.size())));
    return line;
}

TEST(ExeWineInterop, EditedProgramRunsAndFindsItsData) {
    VT_REQUIRE_TOOL("wine", "wine and wine32:i386");
    vt::TempDir dir;
    const std::string prefix = dir.file("prefix");
    const std::string exe = dir.file("probe.exe");
    fs::copy_file(vt::dataPath("pe/probe.exe"), exe);
    const std::string info =
        "INFO " + std::to_string(vt::readFileBytes(vt::dataPath("pe/info.bin")).size()) + "\n";
    const std::string untouched = underWine(prefix, exe, "data");
    if (untouched.find("INFO") == std::string::npos)
        GTEST_SKIP() << "wine does not run 32-bit programs here; install the Debian package "
                        "wine32:i386";
    EXPECT_EQ(untouched, "missing data\n" + info);

    // A small archive, then one large enough that the base relocations move.
    for (size_t size : {200, 60000}) {
        SCOPED_TRACE(size);
        vt::ArchiveObject maker;
        maker.addData("payload.bin", vt::mixedSample(size, 3));
        maker->SetCompressionLevel(0);
        const std::string zip = maker.toMemory();
        const std::string zipPath = dir.file("z.zip");
        vt::writeFileBytes(zipPath, zip);
        vt::ArchiveObject a;
        XString e = vt::xs(exe), data = vt::xs("data"), z = vt::xs(zipPath);
        ASSERT_TRUE(a->ReplaceEmbedded(e, data, z)) << a.log();
        EXPECT_EQ(underWine(prefix, exe, "data"), expectedLine(zip) + info);
    }
    vt::runCommand({"env", "WINEPREFIX=" + prefix, "wineserver", "-k"});
}

} // namespace
