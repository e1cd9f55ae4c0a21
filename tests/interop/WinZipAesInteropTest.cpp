// WinZip AES entries against 7-Zip, bsdtar and the openssl command line: 7-Zip's AES archives
// decrypt to their files, one-entry archives of ours extract with 7-Zip and bsdtar, and our
// entries equal what openssl's PBKDF2, AES-ECB over the counter blocks and HMAC-SHA1 give.
#include "compress/codecs/InflateState2.h"
#include "compress/codecs/ZeeStream.h"
#include "compress/pipeline/DataSink.h"
#include "compress/zip/WinZipAes.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "compress/zipformat/ZipRecordWriter.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/LogText.h"
#include "tests/support/ZipWalkSummary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::OutputDataBuffer;
using vantrel::StringBuffer;
using vantrel::WinZipAes;
using vantrel::ZipFormat;
using vantrel::test::bytesOf;
using vantrel::test::logText;
using vantrel::test::runCommand;
using vantrel::test::toHex;

namespace {

// Inside single quotes the shell takes spaces and "$" literally. The string itself must not
// contain a single quote, which would end the quoting.
std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// Maps the key length in bits to the strength number used in the AE field: 128 gives 1, 192 gives
// 2 and 256 gives 3. Any other length also gives 1.
int modeOf(int32_t keyLength) {
    return keyLength == 256 ? 3 : keyLength == 192 ? 2 : 1;
}

// Failure is recorded but does not stop the caller, which then compares whatever was inflated
// before the error.
std::string inflate(const std::string &raw) {
    DataBuffer out;
    vantrel::DataBufferSink sink;
    sink.setTarget(&out);
    vantrel::InflateState2 inflater;
    inflater.setSink(&sink);
    Logger log;
    EXPECT_TRUE(inflater.inflateMemory(raw.data(), static_cast<uint32_t>(raw.size()), log))
        << logText(log);
    return bytesOf(out);
}

// The whole input is handed over at once and the output collected in pieces of up to 16384 bytes
// until the stream reports its end.
std::string deflate(const std::string &plain) {
    vantrel::ZeeStream zs(6);
    zs.nextIn = reinterpret_cast<const uint8_t *>(plain.data());
    zs.availIn = static_cast<uint32_t>(plain.size());
    std::string out;
    uint8_t buf[16384];
    bool done = false;
    while (!done) {
        zs.nextOut = buf;
        zs.availOut = sizeof buf;
        // Leaving the loop on failure keeps done false, which the check below reports; without the
        // break a failing stream could loop forever.
        if (!zs.deflate(true, done))
            break;
        // availOut is what remained free, so the difference is the number of bytes written in this
        // pass.
        out.append(reinterpret_cast<char *>(buf), sizeof buf - zs.availOut);
    }
    EXPECT_TRUE(done);
    return out;
}

// The files of the 7-Zip archives, by name.
std::vector<std::pair<std::string, std::string>> sampleFiles() {
    std::mt19937 rng(99);
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += "entry line " + std::to_string(i * 7) + "\n";
    // The repeated lines of a.txt shrink well and the random bytes do not, so one archive can hold
    // both actual methods. 70001 bytes are 4375 whole AES blocks and one byte over, while 20000
    // bytes fill exactly 1250 blocks. The braces are evaluated left to right, so b.bin draws its
    // bytes before d.bin.
    return {{"a.txt", text},
            {"b.bin", vantrel::test::randomBytes(rng, 20000)},
            {"c.txt", "short"},
            {"d.bin", vantrel::test::randomBytes(rng, 70001)}};
}

// The output is kept even when decryption fails, so a test can check what was handed out along
// with the two failure flags.
struct Decrypted {
    bool ok = false;
    std::string plain;
    bool badPassword = false;
    bool authFailed = false;
    std::string log;
};

// The entry's data decrypted from memory or through a stream, and inflated when its actual
// method (in the AE field) is deflate.
Decrypted decrypt(const std::string &data, const std::string &password, int mode,
                  uint16_t actualMethod, bool stream) {
    Decrypted d;
    DataBuffer out;
    Logger log;
    if (stream) {
        vantrel::MemoryDataSource source;
        source.initializeMemSource(data.data(), static_cast<uint32_t>(data.size()));
        OutputDataBuffer sink(&out);
        // A new WinZipAes object for each call keeps any state of an earlier decryption out of
        // this one.
        d.ok = WinZipAes().decryptStream(source, StringBuffer(password.c_str()), mode, sink, log,
                                         d.badPassword, d.authFailed);
    } else {
        d.ok = WinZipAes().decryptMemory(data.data(), static_cast<uint32_t>(data.size()),
                                         StringBuffer(password.c_str()), mode, out, log,
                                         d.badPassword, d.authFailed);
    }
    d.log = logText(log);
    d.plain = bytesOf(out);
    // After a failure the bytes need not be a deflate stream, and inflate would then add a failure
    // of its own to a test that expects the refusal.
    if (d.ok && actualMethod == ZipFormat::kMethodDeflated)
        d.plain = inflate(d.plain);
    return d;
}

// A one-entry archive of ours: local header, AE-2 data, the header rewritten with the final
// sizes, the central record and the end record.
std::string oneEntryArchive(const std::string &name, const std::string &plain, int mode,
                            bool deflated, const std::string &password) {
    const std::string stored = deflated ? deflate(plain) : plain;
    const uint16_t method = deflated ? ZipFormat::kMethodDeflated : ZipFormat::kMethodStored;
    DataBuffer extra;
    // The header's method field only says WinZip AES, so the method needed after decryption
    // travels in this extra field. The same bytes go into the local and the central header.
    vantrel::ZipExtraField::appendAesField(extra, static_cast<uint8_t>(mode), method);
    DataBuffer archive;
    OutputDataBuffer out(&archive);
    vantrel::ZipRecordWriter writer(out);
    Logger log;
    vantrel::ZipLocalHeader local;
    local.versionNeeded = 51;
    local.bitFlags = ZipFormat::kFlagEncrypted;
    local.compressionMethod = ZipFormat::kMethodWinZipAes;
    local.modTime = 0x6000;
    local.modDate = 0x5a21;
    // This is the length before deflate. The compressed size is known only after encryption and is
    // filled in when the header is rewritten.
    local.uncompressedSize = plain.size();
    uint64_t at = 0;
    const auto *n = reinterpret_cast<const unsigned char *>(name.data());
    // The offset in at is used twice more: to rewrite this header and as the central record's
    // relative offset.
    EXPECT_TRUE(writer.writeLocalHeader(local, n, static_cast<uint32_t>(name.size()),
                                        extra.getData2(), extra.getSize(), at, log));
    // Taken after the local header is out, so the difference below counts the entry's data alone.
    const uint32_t before = archive.getSize();
    EXPECT_TRUE(WinZipAes().encryptMemory(stored.data(), static_cast<uint32_t>(stored.size()),
                                          StringBuffer(password.c_str()), mode, out, log));
    const uint32_t written = archive.getSize() - before;
    // The overhead is the salt, the 2-byte verifier and the 10-byte authentication code: 16 + 2 +
    // 10 = 28 for mode 3.
    EXPECT_EQ(written, stored.size() + WinZipAes::overheadSize(mode));
    // The encrypted data went straight to out, past the writer, so the writer has to be told its
    // length before it writes the records that follow.
    EXPECT_TRUE(writer.noteDataWritten(written, log));
    local.compressedSize = written;
    // The rewrite call is given no name, so both lengths must be set in the header itself and must
    // equal those of the first write.
    local.fileNameLen = static_cast<uint32_t>(name.size());
    local.extraFieldLen = extra.getSize();
    EXPECT_TRUE(writer.rewriteLocalHeader(at, local, nullptr, 0, log));
    vantrel::ZipCentralHeader central;
    // The central record repeats the local header's flags, method, times and sizes; readers may
    // use either copy, so the two have to agree.
    central.versionMadeBy = 51;
    central.versionNeeded = local.versionNeeded;
    central.bitFlags = local.bitFlags;
    central.compressionMethod = local.compressionMethod;
    central.modTime = local.modTime;
    central.modDate = local.modDate;
    central.compressedSize = written;
    central.uncompressedSize = plain.size();
    central.externalFileAttr = ZipFormat::kAttributeNormal;
    central.relativeOffset = at;
    EXPECT_TRUE(writer.writeCentralHeader(central, n, static_cast<uint32_t>(name.size()),
                                          extra.getData2(), extra.getSize(), nullptr, 0, log));
    EXPECT_TRUE(writer.writeEndRecord(nullptr, 0, log));
    // Leaving out the first letter finds both "Error" and "error" in the log.
    EXPECT_EQ(logText(log).find("rror"), std::string::npos) << logText(log);
    return bytesOf(archive);
}

} // namespace

// 7-Zip's AES-128, -192 and -256 archives, stored and deflated: the walker reports WinZip AES
// and the key length, memory and stream decryption plus our inflate give the files back, a
// wrong password sets the bad-password flag and a flipped data byte fails authentication
// without handing out plain data.
TEST(WinZipAesInterop, SevenZipArchivesDecrypt) {
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    vantrel::test::TempDir dir;
    const auto files = sampleFiles();
    for (const auto &[name, data] : files)
        vantrel::test::writeFileBytes(dir.file(name), data);
    for (int bits : {128, 192, 256}) {
        for (const char *level : {"-mx=0", "-mx=5"}) {
            SCOPED_TRACE(std::to_string(bits) + " " + level);
            // Key length and level are part of the name, so each run of 7z creates a new archive
            // and does not add to an earlier one.
            const std::string zip = dir.file("aes" + std::to_string(bits) + level + ".zip");
            // Changing into the directory gives entries with bare names. They are listed in the
            // order of sampleFiles because the entries are compared by index below.
            const auto made = runCommand({"sh", "-c",
                                          "cd " + quoted(dir.path()) + " && 7z a -tzip -mem=AES" +
                                              std::to_string(bits) + " -pPW " + level + " " +
                                              quoted(zip) + " a.txt b.bin c.txt d.bin"});
            ASSERT_EQ(made.exitCode, 0) << made.output;
            const std::string archive = vantrel::test::readFileBytes(zip);
            const auto walked = vantrel::test::walkMemory(archive);
            ASSERT_TRUE(walked.ok) << walked.log;
            ASSERT_EQ(walked.entries.size(), files.size());
            for (size_t i = 0; i < files.size(); ++i) {
                const auto &e = walked.entries[i];
                SCOPED_TRACE(e.name);
                EXPECT_EQ(e.name, files[i].first);
                EXPECT_EQ(e.method, ZipFormat::kMethodWinZipAes);
                EXPECT_EQ(e.encryption, 4);
                EXPECT_EQ(e.keyLength, bits);
                int32_t keyLength = 0;
                uint16_t actual = 0;
                ASSERT_TRUE(vantrel::ZipExtraField::readAesField(
                    reinterpret_cast<const unsigned char *>(e.localExtra.data()),
                    static_cast<uint32_t>(e.localExtra.size()), keyLength, actual));
                // 7-Zip stores what deflate does not shrink.
                if (level[4] == '0' || e.name == "a.txt") {
                    // level[4] is the digit after "-mx=". At level 0 every entry must be stored
                    // (0); at level 5 only a.txt is sure to be deflated (8), and the others are
                    // left unchecked.
                    EXPECT_EQ(actual, level[4] == '0' ? 0 : 8);
                }
                // The compressed size covers the salt, the verifier, the encrypted bytes and the
                // authentication code, so the slice is the complete input for decryption.
                const std::string data = archive.substr(e.dataPos, e.compressedSize);
                const int mode = modeOf(e.keyLength);
                for (bool stream : {false, true}) {
                    const Decrypted d = decrypt(data, "PW", mode, actual, stream);
                    ASSERT_TRUE(d.ok) << d.log;
                    EXPECT_EQ(d.plain, files[i].second);

                    // The wrong password differs only in case, so this also shows that passwords
                    // are compared exactly.
                    const Decrypted bad = decrypt(data, "pw", mode, actual, stream);
                    EXPECT_FALSE(bad.ok);
                    EXPECT_TRUE(bad.badPassword);

                    std::string flipped = data;
                    // Salt and verifier come before the encrypted bytes: 8 + 2 = 10 for mode 1 and
                    // 16 + 2 = 18 for mode 3.
                    const size_t header = 4 * mode + 4 + 2;
                    // The flipped bit lies in the middle of the encrypted bytes. The stored c.txt
                    // with mode 3 has 18 + 5 + 10 = 33 bytes, so index 18 + 5 / 2 = 20 is changed.
                    // Salt and verifier stay intact, so the password is accepted and only the
                    // authentication code can fail.
                    flipped[header + (flipped.size() - header - 10) / 2] ^= 1;
                    const Decrypted broken = decrypt(flipped, "PW", mode, actual, stream);
                    EXPECT_FALSE(broken.ok);
                    EXPECT_TRUE(broken.authFailed);
                    EXPECT_NE(broken.log.find("WinZip AES authentication code mismatch"),
                              std::string::npos)
                        << broken.log;
                    if (!stream) {
                        // Only the memory form is required to leave its output empty.
                        EXPECT_EQ(broken.plain, "");
                    }
                }
            }
        }
    }
}

// One-entry archives of ours pass `7z t` and extract with 7z and bsdtar to the same bytes; a
// wrong password fails the test.
TEST(WinZipAesInterop, OurArchivesExtract) {
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("bsdtar", "libarchive-tools");
    vantrel::test::TempDir dir;
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "row " + std::to_string(i) + ";";
    // The sizes cover no data, a single byte, 8097 bytes (506 whole blocks and one byte over) and
    // a text that deflates well.
    const std::string plains[] = {"", "x", vantrel::test::randomBytes(rng, 8097), text};
    int n = 0;
    for (int mode = 1; mode <= 3; ++mode) {
        for (bool deflated : {false, true}) {
            for (const std::string &plain : plains) {
                // The empty file is tried in stored form only, which makes seven archives per mode
                // and 21 in all.
                if (deflated && plain.empty())
                    continue;
                SCOPED_TRACE("mode " + std::to_string(mode) +
                             (deflated ? " deflated " : " stored ") + std::to_string(plain.size()));
                // The running number keeps the archives and extraction directories of all rounds
                // apart, so no tool meets files of an earlier round.
                const std::string base = dir.file("ours" + std::to_string(n++));
                vantrel::test::writeFileBytes(
                    base + ".zip", oneEntryArchive("f.dat", plain, mode, deflated, "PW"));
                const auto tested =
                    runCommand({"sh", "-c", "7z t -pPW " + quoted(base + ".zip") + " 2>&1"});
                EXPECT_EQ(tested.exitCode, 0) << tested.output;
                EXPECT_NE(tested.output.find("Everything is Ok"), std::string::npos);
                EXPECT_NE(
                    runCommand({"sh", "-c", "7z t -pwrong " + quoted(base + ".zip") + " 2>&1"})
                        .exitCode,
                    0);

                // bsdtar changes into its -C directory before extracting, so that directory has to
                // exist beforehand.
                std::filesystem::create_directories(base + "-7z");
                std::filesystem::create_directories(base + "-bsdtar");
                // 7z takes the output directory directly after -o, with no space between them.
                const auto x = runCommand(
                    {"sh", "-c",
                     "7z x -pPW -o" + quoted(base + "-7z") + " " + quoted(base + ".zip")});
                EXPECT_EQ(x.exitCode, 0) << x.output;
                EXPECT_EQ(vantrel::test::readFileBytes(base + "-7z/f.dat"), plain);
                const auto b =
                    runCommand({"sh", "-c",
                                "bsdtar -xf " + quoted(base + ".zip") + " --passphrase PW -C " +
                                    quoted(base + "-bsdtar") + " 2>&1"});
                EXPECT_EQ(b.exitCode, 0) << b.output;
                EXPECT_EQ(vantrel::test::readFileBytes(base + "-bsdtar/f.dat"), plain);
            }
        }
    }
}

namespace {

// The bytes openssl prints as "AA:BB:..." or plain hexadecimal.
std::string opensslBytes(const std::string &printed) {
    // Everything but hexadecimal digits is dropped, so "AB:0F" and a newline become "ab0f". The
    // input must be the bare value, as the letters a to f of any label would be taken for digits.
    std::string hex;
    for (char c : printed)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return vantrel::test::fromHex(hex);
}

std::string opensslPbkdf2(const std::string &password, const std::string &salt, int iterations,
                          size_t length) {
    // Password and salt are passed in hex because they can hold bytes that a command-line argument
    // cannot carry, such as zero.
    const auto r =
        runCommand({"openssl", "kdf", "-keylen", std::to_string(length), "-kdfopt", "digest:SHA1",
                    "-kdfopt", "hexpass:" + toHex(password), "-kdfopt", "hexsalt:" + toHex(salt),
                    "-kdfopt", "iter:" + std::to_string(iterations), "PBKDF2"});
    EXPECT_EQ(r.exitCode, 0);
    return opensslBytes(r.output);
}

} // namespace

// Our entries rebuilt from openssl's pieces: PBKDF2 gives the keys and the verifier, AES-ECB of
// the counter blocks 1, 2, ... (little-endian in their first 8 bytes) the key stream, and
// HMAC-SHA1 over the encrypted bytes the code. The long entry runs past counter 65536.
TEST(WinZipAesInterop, EntriesEqualOpensslPieces) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(65536);
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // The long entry has 1048597 bytes and needs 65538 counter blocks. The others have 5003
        // bytes, 312 whole blocks and 11 bytes over, so every mode ends in a partial block.
        const size_t length = mode == 3 ? 65537 * 16 + 5 : 5003;
        const std::string plain = vantrel::test::randomBytes(rng, length);
        // The two bytes above 0x7F must reach the key derivation unchanged, or the verifier below
        // will differ.
        const std::string password = "p\xc3\xa4ss " + std::to_string(mode);
        DataBuffer out;
        OutputDataBuffer sink(&out);
        Logger log;
        ASSERT_TRUE(WinZipAes().encryptMemory(plain.data(), static_cast<uint32_t>(length),
                                              StringBuffer(password.c_str()), mode, sink, log));
        const std::string entry = bytesOf(out);
        // Mode 1 has 8 bytes of salt and a 16-byte key, mode 2 has 12 and 24, and mode 3 has 16
        // and 32.
        const size_t saltLength = 4 * mode + 4, keyLength = 8 * mode + 8;
        // The salt is read from the start of our own entry. The derived bytes are the AES key, the
        // HMAC key of equal length and the verifier: 32 + 32 + 2 = 66 for mode 3.
        const std::string derived =
            opensslPbkdf2(password, entry.substr(0, saltLength), 1000, 2 * keyLength + 2);
        ASSERT_EQ(derived.size(), 2 * keyLength + 2);
        EXPECT_EQ(toHex(entry.substr(saltLength, 2)), toHex(derived.substr(2 * keyLength)));

        const size_t blocks = (length + 15) / 16;
        std::string counters(blocks * 16, '\0');
        // Counting starts at 1, not 0. Block 256 begins with the bytes 00 01 and block 65536 with
        // 00 00 01; the upper eight bytes stay zero.
        for (uint64_t k = 1; k <= blocks; ++k)
            for (int b = 0; b < 8; ++b)
                counters[(k - 1) * 16 + b] = static_cast<char>(k >> (8 * b));
        // Without -nopad openssl would append a padding block, and the output would no longer be
        // as long as the counters.
        const auto stream =
            runCommand({"openssl", "enc", "-aes-" + std::to_string(keyLength * 8) + "-ecb",
                        "-nopad", "-K", toHex(derived.substr(0, keyLength))},
                       counters);
        ASSERT_EQ(stream.output.size(), counters.size());
        std::string expected = plain;
        for (size_t i = 0; i < length; ++i)
            expected[i] = static_cast<char>(expected[i] ^ stream.output[i]);
        const std::string encrypted = entry.substr(saltLength + 2, length);
        // These blocks are compared in hex first, so a failure names the place: the first block,
        // the last one-byte counter, and the carries into the second and third byte. 5003 bytes
        // end at block 313, so 65536 is checked in mode 3 only.
        for (uint64_t k : {1, 255, 256, 65536}) {
            if ((k - 1) * 16 >= length)
                continue;
            EXPECT_EQ(toHex(encrypted.substr((k - 1) * 16, 16)),
                      toHex(expected.substr((k - 1) * 16, 16)))
                << "counter block " << k;
        }
        // Compared as a bool so that a failure does not print a megabyte of binary data.
        EXPECT_TRUE(encrypted == expected);

        // The code covers the encrypted bytes only, without salt and verifier, and uses the second
        // half of the derived key bytes.
        const auto mac =
            runCommand({"openssl", "mac", "-digest", "SHA1", "-macopt",
                        "hexkey:" + toHex(derived.substr(keyLength, keyLength)), "HMAC"},
                       encrypted);
        // HMAC-SHA1 gives 20 bytes, of which the entry keeps the first 10 at its very end.
        EXPECT_EQ(toHex(entry.substr(entry.size() - 10)),
                  toHex(opensslBytes(mac.output).substr(0, 10)));
    }
}
