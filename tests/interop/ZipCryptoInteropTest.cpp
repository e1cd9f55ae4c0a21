// Traditional PKWARE encryption (PKWARE APPNOTE.TXT section 6.1) against Info-ZIP zip and
// unzip, Python's zipfile and 7-Zip: their encrypted entries decrypt and inflate through our
// builders, and ours pass their tests.
#include "compress/pipeline/PipelineHelp.h"
#include "compress/zip/PwdProtect.h"
#include "compress/zip/ZipWalk.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "platform/files/File.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipTestArchive.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::PipelineHelp;
using vantrel::PwdProtect;
namespace vt = vantrel::test;
using vantrel::test::crcOf;

namespace {

// Checks traditional zip encryption in both directions against outside tools. Entries written by
// zip are taken out of their archives and run through decryptAndExpand, which carries one
// PwdProtect from the header check into decryption and then inflates. ourEntries goes the other
// way, encrypting through PipelineHelp, and its results are wrapped as one-entry archives for
// unzip, Python and 7z to read. The last test asks ZipWalkEntry for the same password decision.
// Wrong passwords are first probed by hand, because a one-byte check lets some of them through and
// those must not count as failures.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The files the Info-ZIP archives are made of.
std::map<std::string, std::string> sampleFiles() {
    // The keys double as entry names: zip runs with -j, which drops directories, so an entry read
    // back finds its expected content by name. zip stores a file that deflating would not shrink,
    // so methods can differ within one archive and decryptAndExpand looks at the method of each
    // entry.
    return {{"one.txt", "x"},
            {"words.txt", vt::mixedSample(150000, 7)},
            {"chunky.bin", vt::mixedSample(250001, 8)}};
}

// Header check, then the builders: decrypt (from memory and from a source), then inflate.
std::string decryptAndExpand(const vt::ZipTestEntry &e, const char *password, bool fromSource,
                             vantrel::Logger &log) {
    PwdProtect keys;
    keys.setPassword(password);
    // The cipher's keys start from the password and change with every byte decrypted. They are set
    // up once here and then carried through the header and the data; starting them again in
    // between would turn the data into noise.
    keys.initKeys();
    // The size test comes first because the header check reads twelve bytes of the entry. Flag
    // value 8 announces a data descriptor, and then the check byte comes from the time instead of
    // the CRC, which was not yet known when the header was written.
    if (e.data.size() < PwdProtect::kHeaderSize ||
        !keys.checkEncryptionHeader(bytes(e.data), e.dosDateTime, e.crc, (e.flags & 8) != 0))
        return "<refused>";
    PipelineHelp help;
    DataBuffer plain;
    vantrel::OutputDataBuffer plainOut(&plain);
    const unsigned char *rest = bytes(e.data) + PwdProtect::kHeaderSize;
    // What remains is the encrypted file data alone: a one-byte file that was stored has 13 bytes
    // of entry data, which leaves a restSize of 1.
    const auto restSize = static_cast<uint32_t>(e.data.size() - PwdProtect::kHeaderSize);
    bool ok = false;
    if (fromSource) {
        vantrel::MemoryDataSource source;
        source.initializeMemSource(rest, restSize);
        ok = help.decryptSourceToOutput(&source, &plainOut, &keys, log);
    } else {
        ok = help.decryptMemoryToOutput(rest, restSize, &plainOut, &keys, log);
    }
    if (!ok)
        return "<decrypt failed>";
    // A stored entry is finished once decrypted; otherwise plain still holds a deflate stream. The
    // bracketed results let a caller tell a refused password from a failure in a later stage.
    if (e.method == 0)
        return vt::bytesOf(plain);
    DataBuffer expanded;
    vantrel::OutputDataBuffer expandedOut(&expanded);
    if (!help.inflateMemoryToOutput(plain.getData2(), plain.getSize(), &expandedOut, log))
        return "<inflate failed>";
    return vt::bytesOf(expanded);
}

TEST(ZipCryptoInterop, InfoZipEntriesDecryptThroughTheBuilders) {
    VT_REQUIRE_TOOL("zip", "zip");
    vt::TempDir dir;
    std::vector<std::string> paths;
    const auto files = sampleFiles();
    for (const auto &[name, content] : files) {
        vt::writeFileBytes(dir.file(name), content);
        paths.push_back(dir.file(name));
    }
    struct Archive {
        const char *what;
        std::string bytes;
        // Bits that must be set in each entry: 1 for encrypted, 9 for encrypted with a data
        // descriptor (1 + 8).
        uint16_t expectFlags;
    };
    std::vector<std::string> zipArgs = {"zip", "-q", "-j", "-P", "pw", dir.file("a.zip")};
    zipArgs.insert(zipArgs.end(), paths.begin(), paths.end());
    ASSERT_EQ(vt::runCommand(zipArgs).exitCode, 0);
    std::vector<std::string> storeArgs = {"zip", "-q", "-j", "-0", "-P", "pw", dir.file("s0.zip")};
    storeArgs.insert(storeArgs.end(), paths.begin(), paths.end());
    ASSERT_EQ(vt::runCommand(storeArgs).exitCode, 0);
    std::vector<Archive> archives = {
        {"zip -P (CRC check byte)", vt::readFileBytes(dir.file("a.zip")), 1},
        {"zip -0 -P (stored)", vt::readFileBytes(dir.file("s0.zip")), 1}};
    for (const auto &[name, content] : files) {
        // Written to a pipe, zip cannot seek back: data descriptors and the time check byte.
        const vt::CommandResult streamed =
            vt::runCommand({"zip", "-q", "-j", "-P", "pw", "-", dir.file(name)});
        ASSERT_EQ(streamed.exitCode, 0);
        archives.push_back({"zip -P pw - f (time check byte)", streamed.output, 9});
    }

    int checked = 0;
    for (const Archive &a : archives) {
        const std::vector<vt::ZipTestEntry> entries = vt::readZipEntries(a.bytes);
        ASSERT_FALSE(entries.empty()) << a.what;
        for (const vt::ZipTestEntry &e : entries) {
            SCOPED_TRACE(std::string(a.what) + ": " + e.name);
            // Masking leaves zip free to set further bits, such as those that record the deflate
            // level. The assertion proves that the archive takes the intended path: a streamed
            // entry without bit 8 would leave the time check byte untested.
            ASSERT_EQ(e.flags & a.expectFlags, a.expectFlags);
            ASSERT_EQ(files.count(e.name), 1u);
            // Each pass builds its own PwdProtect inside decryptAndExpand, since one decryption
            // moves the keys on and they cannot serve a second.
            for (bool fromSource : {false, true}) {
                vantrel::Logger log;
                // Compared inside EXPECT_TRUE, so a mismatch prints the log rather than up to
                // 250001 bytes of content.
                EXPECT_TRUE(decryptAndExpand(e, "pw", fromSource, log) == files.at(e.name))
                    << vt::logText(log);
            }
            // A wrong password is refused when its decrypted byte 11 differs from the check
            // byte, which holds for all but about one password in 256.
            const uint8_t expected =
                (e.flags & 8) ? (e.dosDateTime >> 8) & 0xFF : static_cast<uint8_t>(e.crc >> 24);
            int refused = 0;
            for (int i = 0; i < 20; ++i) {
                const std::string wrong = "wrong" + std::to_string(i);
                // The probe decrypts the header on its own to learn in advance whether this
                // password collides with the check byte. With a CRC of 0x12345678 the expected
                // byte is 0x12; with a DOS time of 0x6C40 it is 0x6C.
                PwdProtect probe;
                probe.setPassword(wrong.c_str());
                probe.initKeys();
                // A copy, because decryptBuffer overwrites its input and the entry is still needed
                // intact for the real check.
                std::string header = e.data.substr(0, PwdProtect::kHeaderSize);
                probe.decryptBuffer(reinterpret_cast<unsigned char *>(header.data()),
                                    PwdProtect::kHeaderSize);
                if (static_cast<uint8_t>(header[11]) == expected)
                    continue;
                vantrel::Logger log;
                EXPECT_EQ(decryptAndExpand(e, wrong.c_str(), false, log), "<refused>") << wrong;
                ++refused;
            }
            // Catches a run in which all twenty passwords collided and the refusal was never
            // exercised.
            EXPECT_GT(refused, 0);
            ++checked;
        }
    }
    // Two archives of three entries and three streamed archives of one entry make nine, so an
    // entry lost while reading cannot go unnoticed.
    EXPECT_EQ(checked, 3 * 3);
}

// One encrypted entry together with the plaintext it came from, so that whatever a tool extracts
// can be compared with the source.
struct Written {
    std::string name;
    std::string original;
    vt::ZipTestEntry entry;
};

// Our encrypted output, deflated and stored, from memory and from a file, in one-entry
// archives.
std::vector<Written> ourEntries(const vt::TempDir &dir) {
    // Three inputs, two methods and two sources give 12 results, the number the caller insists on.
    std::vector<Written> out;
    const std::map<std::string, std::string> inputs = {
        {"empty", ""}, {"one", "q"}, {"mixed", vt::mixedSample(200000, 21)}};
    int index = 0;
    for (const auto &[label, content] : inputs) {
        for (int method : {8, 0}) {
            for (bool fromFile : {false, true}) {
                PipelineHelp help;
                help.passwordProtect = 1;
                help.password.setString("pw");
                // The CRC has to be known before any output. These entries have no data
                // descriptor, so readers compare the last header byte with the top byte of the
                // CRC, and the header goes out ahead of the data.
                help.crc = crcOf(content);
                DataBuffer packed;
                vantrel::OutputDataBuffer output(&packed);
                vantrel::Logger log;
                uint32_t crc = 0;
                uint64_t written = 0;
                // Preset to the full size because the copy calls do not report a read count. The
                // comparison of read further down therefore only tests the two deflate calls.
                uint64_t read = content.size();
                bool ok = false;
                const std::string path = dir.file("in" + std::to_string(index));
                vt::writeFileBytes(path, content);
                vantrel::platform::File file;
                // The empty result fails the size assertion in the caller, so an input that cannot
                // be opened does not pass as success.
                if (fromFile && !file.openForRead(path.c_str()))
                    return {};
                if (method == 8 && fromFile)
                    ok = help.deflateFileToOutput(&file, &output, crc, written, read, 6, log);
                else if (method == 8)
                    ok = help.deflateMemoryToOutput(content.data(),
                                                    static_cast<uint32_t>(content.size()), &output,
                                                    crc, written, read, 6, log);
                else if (fromFile)
                    ok = help.copyFileToOutput(&file, &output, crc, written, log);
                else
                    ok = help.copyMemoryToOutput(content.data(),
                                                 static_cast<uint32_t>(content.size()), &output,
                                                 crc, written, log);
                EXPECT_TRUE(ok) << vt::logText(log);
                // The CRC handed back covers the plaintext, like the one set beforehand, and not
                // the encrypted bytes.
                EXPECT_EQ(crc, help.crc);
                // The count takes in the 12-byte encryption header: the stored "q" comes to 13
                // bytes.
                EXPECT_EQ(written, packed.getSize());
                EXPECT_EQ(read, content.size());
                Written w;
                w.name = label + std::string(method == 8 ? "-deflated" : "-stored") +
                         (fromFile ? "-file" : "-memory") + ".bin";
                w.original = content;
                w.entry.name = w.name;
                // Only the encryption bit is set. Adding 8 would make readers test the time byte,
                // while this header was built from the CRC.
                w.entry.flags = 1;
                w.entry.method = static_cast<uint16_t>(method);
                w.entry.crc = crc;
                w.entry.uncompressedSize = content.size();
                w.entry.data = vt::bytesOf(packed);
                out.push_back(std::move(w));
                ++index;
            }
        }
    }
    return out;
}

TEST(ZipCryptoInterop, OurEntriesPassUnzipPythonAnd7z) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    vt::TempDir dir;
    const std::vector<Written> written = ourEntries(dir);
    ASSERT_EQ(written.size(), 12u);
    // zipfile verifies the CRC while reading and raises on a mismatch, which ends the script with
    // a nonzero exit code. The bytes go to sys.stdout.buffer so that no text encoding alters them.
    const char *readWithPython = "import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "sys.stdout.buffer.write(z.read(sys.argv[2], pwd=b'pw'))\n";
    int index = 0;
    for (const Written &w : written) {
        SCOPED_TRACE(w.name);
        // Every encrypted entry carries its 12-byte header, an empty one too.
        EXPECT_GE(w.entry.data.size(), PwdProtect::kHeaderSize);
        const std::string path = dir.file("ours" + std::to_string(index++) + ".zip");
        vt::writeFileBytes(path, vt::oneEntryZip(w.entry));

        // The tool's verdict and its extracted bytes are checked separately: -t tests the data
        // against the CRC in the archive, while -p sends the file data to standard output for
        // comparison with the original.
        const vt::CommandResult unzipTest = vt::runCommand({"unzip", "-P", "pw", "-t", path});
        EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.output;
        EXPECT_NE(unzipTest.output.find("No errors detected"), std::string::npos);
        const vt::CommandResult unzipped = vt::runCommand({"unzip", "-P", "pw", "-p", path});
        EXPECT_TRUE(unzipped.output == w.original);

        const vt::CommandResult python =
            vt::runCommand({"python3", "-c", readWithPython, path, w.name});
        EXPECT_EQ(python.exitCode, 0);
        EXPECT_TRUE(python.output == w.original) << "python gave " << python.output.size();

        // 7z takes the password joined to its switch, so this is -p followed by pw.
        const vt::CommandResult sevenZip = vt::runCommand({"7z", "t", "-ppw", path});
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
        EXPECT_NE(sevenZip.output.find("Everything is Ok"), std::string::npos);
    }
}

} // namespace

// The walker's password check on Info-ZIP entries: the right password passes by the CRC byte
// and, for streamed entries, by the time byte; a wrong one whose decrypted byte 11 differs is
// refused; an entry without encryption has nothing to check.
TEST(ZipCryptoInterop, WalkerChecksThePasswordOfInfoZipEntries) {
    VT_REQUIRE_TOOL("zip", "zip");
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f.txt"), vt::mixedSample(5000, 3));
    ASSERT_EQ(vt::runCommand({"zip", "-q", "-j", "-P", "pw", dir.file("a.zip"), dir.file("f.txt")})
                  .exitCode,
              0);
    ASSERT_EQ(vt::runCommand({"zip", "-q", "-j", dir.file("p.zip"), dir.file("f.txt")}).exitCode,
              0);
    const vt::CommandResult streamed =
        vt::runCommand({"zip", "-q", "-j", "-P", "pw", "-", dir.file("f.txt")});
    ASSERT_EQ(streamed.exitCode, 0);
    const struct {
        const char *what;
        std::string archive;
        bool encrypted;
    } cases[] = {{"CRC check byte", vt::readFileBytes(dir.file("a.zip")), true},
                 {"time check byte", streamed.output, true},
                 {"not encrypted", vt::readFileBytes(dir.file("p.zip")), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vantrel::ExtPtrArray entries;
        vantrel::StringBuffer comment;
        // Room for the end of central directory record, which has 22 bytes without its comment.
        unsigned char end[22];
        vantrel::Logger log;
        ASSERT_TRUE(vantrel::ZipWalk().walkZipMemory(c.archive.data(),
                                                     static_cast<uint32_t>(c.archive.size()), log,
                                                     entries, comment, end, 437))
            << vt::logText(log);
        ASSERT_EQ(entries.getSize(), 1);
        const auto *e = entries.elementAtT<vantrel::ZipWalkEntry>(0);
        // For the unencrypted entry the answer must be false even with the password that fits the
        // others.
        EXPECT_EQ(e->checkPassword("pw"), c.encrypted);
        int refused = 0;
        // The unencrypted entry never enters the loop, so its encHeader is not dereferenced.
        for (int i = 0; i < 20 && c.encrypted; ++i) {
            const std::string wrong = "wrong" + std::to_string(i);
            PwdProtect probe;
            probe.setPassword(wrong.c_str());
            probe.initKeys();
            // Copied because the probe decrypts in place, while checkPassword below still works on
            // the entry's own header.
            std::array<unsigned char, 12> header = *e->encHeader;
            probe.decryptBuffer(header.data(), 12);
            // The single entry's local header starts the archive: the time's high byte is at
            // 11, the CRC's at 17.
            const auto expected = static_cast<uint8_t>(c.archive[e->hasDataDescriptor() ? 11 : 17]);
            // The offsets follow from the local header: a 4-byte signature, then version, flags
            // and method with 2 bytes each, so the time fills 10 and 11, the date 12 and 13, and
            // the CRC 14 to 17. Values are little-endian, which puts the high byte last.
            if (header[11] == expected)
                continue;
            EXPECT_FALSE(e->checkPassword(wrong.c_str())) << wrong;
            ++refused;
        }
        // Works in both directions: at least one refusal for an encrypted entry, none for the
        // plain one.
        EXPECT_EQ(refused > 0, c.encrypted);
        // e points to an element of this array, so emptying it has to wait until the last use of
        // e.
        entries.removeAllObjects();
    }
}
