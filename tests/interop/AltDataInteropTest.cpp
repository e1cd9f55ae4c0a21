// One-entry archives written by the memory-entry writer against Info-ZIP unzip and zipinfo,
// Python's zipfile, 7-Zip and bsdtar; entries under the library's own ciphers against unzip,
// `openssl enc` and Python's zlib.
#include "compress/pipeline/ZipPipeline.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/AltDataArchive.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipTestArchive.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt = vantrel::test;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Python's zipfile: reads the entry with its CRC checked (and the password for ZipCrypto).
vt::CommandResult pythonRead(const std::string &path, const std::string &password) {
    // testzip returns the name of the first entry with a bad CRC. Passing a string to sys.exit
    // makes the exit code 1, so callers see the failure there. An empty password argument leaves
    // the archive's password unset.
    return vt::runCommand({"python3", "-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                           "bad = z.testzip()\n"
                           "if bad is not None: sys.exit('bad CRC in ' + bad)\n"
                           "sys.stdout.buffer.write(z.read(z.namelist()[0]))",
                           path, password});
}

// Builds 20 entries: ten combinations of method and encryption, each with 70000 bytes of data and
// with none. Encryption 4 selects WinZip AES, while ZipCrypto is asked for through the separate
// traditional flag with encryption 0. No password is set here, so the default of AltDataEntry
// applies, and the test reads it back from the entry.
std::vector<vt::AltDataEntry> archiveCases() {
    const std::string data = vt::mixedSample(70000, 31);
    std::vector<vt::AltDataEntry> cases;
    auto add = [&](const char *what, uint32_t method, int32_t enc, int32_t bits, bool zipCrypto) {
        for (bool empty : {false, true}) {
            vt::AltDataEntry e;
            e.what = what;
            e.name = std::string(empty ? "empty-" : "") + "entry.dat";
            e.data = empty ? std::string() : data;
            e.method = method;
            e.encryption = enc;
            e.keyLength = bits;
            e.traditional = zipCrypto;
            cases.push_back(e);
        }
    };
    add("stored", 0, 0, 0, false);
    add("deflated", 8, 0, 0, false);
    add("ZipCrypto stored", 0, 0, 0, true);
    add("ZipCrypto deflated", 8, 0, 0, true);
    for (int bits : {128, 192, 256}) {
        add(bits == 128   ? "AES-128 stored"
            : bits == 192 ? "AES-192 stored"
                          : "AES-256 stored",
            0, 4, bits, false);
        add(bits == 128   ? "AES-128 deflated"
            : bits == 192 ? "AES-192 deflated"
                          : "AES-256 deflated",
            8, 4, bits, false);
    }
    return cases;
}

} // namespace

// Every kind of memory entry, with data and empty, passes the tools' tests, extracts to its
// bytes, and zipinfo shows the values of its records.
TEST(AltDataInterop, OneEntryArchivesPassTheTools) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("zipinfo", "unzip");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("bsdtar", "libarchive-tools");
    VT_REQUIRE_TOOL("python3", "python3");
    vt::TempDir dir;
    for (const auto &e : archiveCases()) {
        SCOPED_TRACE(std::string(e.what) + (e.data.empty() ? ", empty" : ""));
        const auto archive = vt::altDataArchive(e);
        ASSERT_TRUE(archive.ok) << archive.log;
        // Each round writes the same path again, so the tools must have finished with one archive
        // before the next is written, which runCommand allows for by returning their results.
        const std::string path = dir.file("a.zip");
        vt::writeFileBytes(path, archive.bytes);
        const bool aes = e.encryption == 4;
        // An empty ZipCrypto entry is expected to be written without encryption, whereas an empty
        // AES entry still counts as encrypted. The password and the security status checked below
        // both follow from this.
        const bool encrypted = aes || (e.traditional && !e.data.empty());
        const std::string pw = encrypted ? e.password : "";

        // Info-ZIP unzip has no WinZip AES: it recognises the entry and skips its method.
        std::vector<std::string> unzip = {"unzip", "-t"};
        if (encrypted) {
            unzip.push_back("-P");
            unzip.push_back(pw);
        }
        unzip.push_back(path);
        const auto tested = vt::runCommand(unzip);
        // For AES only the message is checked, not the exit code, because unzip cannot test the
        // entry. Method 99 is the marker that WinZip AES puts in place of the real compression
        // method.
        if (aes) {
            EXPECT_TRUE(contains(tested.output, "unsupported compression method 99"))
                << tested.output;
        } else {
            EXPECT_EQ(tested.exitCode, 0) << tested.output;
            EXPECT_TRUE(contains(tested.output, "No errors detected")) << tested.output;
        }

        // Python's zipfile has no WinZip AES either.
        if (!aes) {
            const auto py = pythonRead(path, pw);
            EXPECT_EQ(py.exitCode, 0);
            EXPECT_TRUE(py.output == e.data);
        }

        const auto sevenZip = vt::runCommand({"7z", "t", "-p" + pw, path});
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
        EXPECT_TRUE(contains(sevenZip.output, "Everything is Ok")) << sevenZip.output;
        // With -so the content goes to standard output, so the data is compared without a file
        // being extracted.
        const auto extracted = vt::runCommand({"7z", "x", "-so", "-p" + pw, path});
        EXPECT_EQ(extracted.exitCode, 0);
        EXPECT_TRUE(extracted.output == e.data);
        // Python cannot read the AES entries, so bsdtar takes its place as the second reader that
        // returns their bytes.
        if (aes) {
            const auto libarchive = vt::runCommand({"bsdtar", "-xOf", path, "--passphrase", pw});
            EXPECT_EQ(libarchive.exitCode, 0);
            EXPECT_TRUE(libarchive.output == e.data);
        }

        const auto info = vt::runCommand({"zipinfo", "-v", path});
        ASSERT_EQ(info.exitCode, 0) << info.output;
        const std::string &v = info.output;
        EXPECT_TRUE(contains(v, "minimum software version required to extract:   2.0")) << v;
        EXPECT_TRUE(contains(v, "MS-DOS file attributes (80 hex)")) << v;
        // The encrypted case needs the whole label with its padding, because the bare word
        // "encrypted" is also found in "not encrypted".
        EXPECT_TRUE(contains(v, encrypted ? "file security status:                           "
                                            "encrypted"
                                          : "not encrypted"))
            << v;
        if (aes) {
            EXPECT_TRUE(contains(v, "compression method:                             unknown "
                                    "(99)"))
                << v;
            // The 0x9901 extra field holds the version 02 00, the letters "AE" as 41 45, one
            // strength byte and the real compression method in little-endian order. A 256-bit
            // entry with data must therefore show "02 00 41 45 03 08 00.". The expected method
            // depends on whether there is data, not on e.method: 08 with data and 00 without.
            const char strength = e.keyLength == 256 ? '3' : e.keyLength == 192 ? '2' : '1';
            const char *method = e.data.empty() ? "00" : "08";
            EXPECT_TRUE(contains(v, std::string("ID 0x9901 (unknown) and 7 data bytes:\n    "
                                                "02 00 41 45 0") +
                                        strength + " " + method + " 00."))
                << v;
        } else {
            // An empty entry must be recorded as stored even when method 8 was asked for; only an
            // entry with data shows "deflated".
            EXPECT_TRUE(contains(v, e.data.empty() || e.method == 0 ? "compression method:   "
                                                                      "                       "
                                                                      "   none (stored)"
                                                                    : "deflated"))
                << v;
        }
    }
}

// Entries under the library's own ciphers, from the compress, store and recompress stages:
// unzip gives their middle layer (the CRC-32 and size of the records describe it), which is the
// password encryption of a raw deflate stream of the data. With 256-bit AES, openssl decrypts
// it with the key MD5(pw) + MD5(base64(pw)) and a zero IV, and Python's zlib inflates the
// result; every kind reads back through the pipeline's decryption stage.
TEST(AltDataInterop, OwnCipherEntriesHoldTheirLayers) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("python3", "python3");
    const std::string plain = vt::mixedSample(120000, 32);
    const std::string password = "zip password";
    // Works out the key outside the library: two MD5 digests of 16 bytes each, joined to the 32
    // bytes that AES-256 needs.
    const auto key = vt::runCommand({"python3", "-c",
                                     "import base64, hashlib, sys\n"
                                     "p = sys.argv[1].encode()\n"
                                     "print((hashlib.md5(p).digest() + "
                                     "hashlib.md5(base64.b64encode(p)).digest()).hex())",
                                     password});
    ASSERT_EQ(key.exitCode, 0);
    // Keeps the 64 hex digits and cuts off the newline that print adds.
    const std::string hexKey = key.output.substr(0, 64);
    vt::TempDir dir;
    // The two flags are handed to setSourceCompressed and setCompressOutput, and together they
    // select the path the pipeline takes.
    struct Stage {
        const char *what;
        bool sourceCompressed;
        bool compress;
    };
    const Stage stages[] = {{"compress stage", false, true},
                            {"store stage", false, false},
                            {"recompress stage", true, true}};
    for (int kind : {1, 2, 3}) {
        for (const Stage &stage : stages) {
            SCOPED_TRACE(std::string(stage.what) + ", kind " + std::to_string(kind));
            // Kind 1 runs with 256 bits because the openssl step below decrypts with aes-256-cbc;
            // the other two kinds use 128 and are checked through the pipeline alone.
            const int bits = kind == 1 ? 256 : 128;
            // The recompress stage starts from data that is already a raw deflate stream, yet all
            // three stages must lead back to the same plain bytes.
            const std::string source =
                stage.sourceCompressed ? vt::zlibRawDeflate(plain, 6) : plain;
            vantrel::ZipPipeline p;
            p.encryption = kind;
            p.keyLength = bits;
            p.password.setString(password.c_str());
            p.setSourceData(source.data(), static_cast<uint32_t>(source.size()));
            p.setSourceCompressed(stage.sourceCompressed);
            p.setCompressOutput(stage.compress);
            vantrel::DataBuffer out;
            vantrel::OutputDataBuffer output(&out);
            p.setOutput(&output);
            vantrel::Logger log;
            uint32_t crc = 0;
            // The run fills crc and the size returned by getUncompressedSize, so both can be used
            // for the archive record only after it.
            ASSERT_TRUE(p.run(crc, &log)) << vt::logText(log);

            vt::ZipTestEntry entry;
            entry.name = "own.bin";
            // Method 8 holds for all three stages, the store stage included: each must deliver an
            // outer deflate stream that unzip can inflate.
            entry.method = 8;
            entry.crc = crc;
            // This is the size of the encrypted middle layer, not of the plain data. The CRC
            // belongs to the same layer, and unzip would report an error if the records described
            // the plain bytes.
            entry.uncompressedSize = p.getUncompressedSize();
            entry.data = vt::bytesOf(out);
            const std::string path = dir.file("own.zip");
            vt::writeFileBytes(path, vt::oneEntryZip(entry));
            // No password is passed, since to unzip this is an ordinary deflated entry whose
            // content happens to be ciphertext.
            const auto middle = vt::runCommand({"unzip", "-p", path});
            ASSERT_EQ(middle.exitCode, 0);
            ASSERT_EQ(middle.output.size(), p.getUncompressedSize());
            // The ciphers work on padded 16-byte blocks, so another remainder would mean that the
            // layer was cut or not encrypted.
            ASSERT_EQ(middle.output.size() % 16, 0u);

            if (kind == 1) {
                // The IV is 32 hex zeros, that is 16 zero bytes. By default openssl also removes
                // the padding, so what remains is exactly the inner deflate stream.
                const auto decrypted = vt::runCommand({"openssl", "enc", "-d", "-aes-256-cbc", "-K",
                                                       hexKey, "-iv", std::string(32, '0')},
                                                      middle.output);
                ASSERT_EQ(decrypted.exitCode, 0);
                // The window value -15 tells zlib to expect raw deflate without header or
                // checksum; with the default it would refuse the stream.
                const auto inflated = vt::runCommand(
                    {"python3", "-c",
                     "import sys, zlib\n"
                     "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))"},
                    decrypted.output);
                ASSERT_EQ(inflated.exitCode, 0);
                EXPECT_TRUE(inflated.output == plain);
            }

            // Reading back reverses all layers in one run: the outer deflate, the cipher and the
            // inner deflate. Kind and key length are not stored in the data and must be given
            // exactly as they were for writing, together with the password.
            vantrel::ZipPipeline back;
            back.setSourceData(entry.data.data(), static_cast<uint32_t>(entry.data.size()));
            back.setSourceCompressed(true);
            back.setSourceEncrypted(true);
            back.setSourceEncryption(kind, bits);
            back.setSourcePassword(password.c_str());
            vantrel::DataBuffer restored;
            vantrel::OutputDataBuffer restoredOut(&restored);
            back.setOutput(&restoredOut);
            // This run may overwrite crc, but entry.crc took its copy before the archive was
            // written.
            ASSERT_TRUE(back.run(crc, &log)) << vt::logText(log);
            EXPECT_TRUE(vt::bytesOf(restored) == plain);
        }
    }
}

// The memory-entry writer's own-cipher entry: unzip extracts the middle layer from it too.
TEST(AltDataInterop, OwnCipherMemoryEntryExtractsItsMiddleLayer) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    vt::AltDataEntry e;
    e.data = vt::mixedSample(40000, 33);
    // The same kind and key length that the test above decrypts with openssl. This one looks only
    // at the shape of the layer, so it shows that the memory-entry writer frames it for unzip, not
    // that the content is right.
    e.encryption = 1;
    e.keyLength = 256;
    const auto archive = vt::altDataArchive(e);
    ASSERT_TRUE(archive.ok) << archive.log;
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("a.zip"), archive.bytes);
    // With -p unzip writes just the content to standard output, without file names or messages, so
    // the size can be checked directly.
    const auto middle = vt::runCommand({"unzip", "-p", dir.file("a.zip")});
    EXPECT_EQ(middle.exitCode, 0);
    // An empty result would pass the block check below, as 0 is a multiple of 16, so it is ruled
    // out first.
    EXPECT_FALSE(middle.output.empty());
    EXPECT_EQ(middle.output.size() % 16, 0u);
}
