/*
 * Runs the pipeline over combinations of source kind, compression and encryption, then feeds the
 * output back through a second pipeline and compares the result with the plain bytes. runPipeline
 * is the common path: it configures a fresh pipeline, lets the caller's hook change the settings,
 * runs it and collects bytes, sizes, CRC and log in a Result; readBack is the same call with the
 * source decryption switched on. In the failure cases the output, the progress sink and some of
 * the sources report to one watcher, which records temporary files while a run is going on and can
 * refuse writes.
 */
#include "compress/pipeline/ZipPipeline.h"
#include "compress/zip/PwdProtect.h"
#include "compress/zip/WinZipAes.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/ChunkedSource.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::ZipPipeline;
namespace vt = vantrel::test;

namespace {

constexpr const char *kPassword = "pipeline password";

// The output encryption of a row: kind, key length, traditional encryption.
struct Enc {
    const char *what;
    int32_t encryption;
    int32_t keyLength;
    bool traditional;
};

const Enc kNone{"none", 0, 0, false};
const Enc kTraditional{"traditional", 0, 0, true};
// The tests loop over these rows, so a new encryption added here is covered by the round trips as
// well. The length 100 is neither 192 nor 256, and aesOverhead counts it like 128.
const Enc kEncryptions[] = {
    kNone,
    kTraditional,
    {"WinZip AES-128", 4, 128, false},
    {"WinZip AES-192", 4, 192, false},
    {"WinZip AES-256", 4, 256, false},
    {"WinZip AES, odd key length", 4, 100, false},
    {"own AES-256", 1, 256, false},
    {"own AES-128", 1, 128, false},
    {"own Twofish-256", 2, 256, false},
    {"own Blowfish-128", 3, 128, false},
};

bool isAes(const Enc &e) {
    return e.encryption == ZipPipeline::kWinZipAes;
}
// Traditional encryption has encryption 0 and is marked by its own flag, so it is neither isAes
// nor isOwn and needs a separate test wherever it matters.
bool isOwn(const Enc &e) {
    return e.encryption != 0 && !isAes(e);
}

enum class Kind { Memory, File, Stream };
const char *kindName(Kind k) {
    return k == Kind::Memory ? "memory" : k == Kind::File ? "file" : "stream";
}

struct Result {
    bool ok = false;
    std::string bytes;
    // run takes this by reference. The odd start value makes it visible when a run sets no CRC,
    // which the inflate test checks by expecting it unchanged.
    uint32_t crc = 0xDEADBEEF;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    std::string log;
};

// Everything a run needs besides its source and flags.
struct RunSetup {
    // The pointers in this struct are borrowed: what they point to has to stay alive until
    // runPipeline has returned.
    const Enc *enc = &kNone;
    std::string tempDir;
    // Null makes runPipeline collect the output in its own buffer. With an output set here,
    // Result::bytes stays empty and the bytes have to be taken from that object.
    vantrel::Output *output = nullptr;
    vantrel::ProgressMonitor *progress = nullptr;
};

// Writes `input` from the source kind through a pipeline with the given flags.
Result runPipeline(const std::string &input, Kind kind, bool sourceCompressed, bool compress,
                   const RunSetup &setup, const std::function<void(ZipPipeline &)> &more = {}) {
    vt::TempDir dir;
    ZipPipeline p;
    p.encryption = setup.enc->encryption;
    p.keyLength = setup.enc->keyLength;
    p.passwordProtect = setup.enc->traditional ? 1 : 0;
    p.password.setString(kPassword);
    p.setTempDir(setup.tempDir.c_str());
    p.setProgressMonitor(setup.progress);
    p.setSourceCompressed(sourceCompressed);
    p.setCompressOutput(compress);
    // Built for each source kind but handed over only for Kind::Stream. Like the temporary
    // directory and the output buffer, it is a local of this function and so is still there while
    // run uses it.
    vt::ChunkedSource stream(input, 7000, 3);
    if (kind == Kind::Memory) {
        p.setSourceData(input.data(), static_cast<uint32_t>(input.size()));
    } else if (kind == Kind::File) {
        vt::writeFileBytes(dir.file("source"), input);
        p.setSourceFile(dir.file("source").c_str());
    } else {
        p.setSourceStream(&stream);
    }
    DataBuffer out;
    vantrel::OutputDataBuffer outputBuffer(&out);
    p.setOutput(setup.output != nullptr ? setup.output : &outputBuffer);
    // The hook comes after the other settings and right before run, so it can override them: the
    // refused cases set the output to null here, and the failing-read cases swap the source.
    if (more)
        more(p);
    Result r;
    Logger log;
    r.ok = p.run(r.crc, &log);
    r.bytes = vt::bytesOf(out);
    r.compressed = p.getCompressedSize();
    r.uncompressed = p.getUncompressedSize();
    r.log = vt::logText(log);
    if (kind == Kind::File) {
        EXPECT_EQ(vt::readFileBytes(dir.file("source")), input) << "the caller's file stays";
    }
    return r;
}

// Reads what a pipeline wrote for `enc` back to plain bytes through the decryption stages.
Result readBack(const std::string &entry, const Enc &enc, bool compressed, uint32_t plainCrc,
                Kind kind = Kind::Memory) {
    RunSetup plain;
    // An own cipher's output is deflated after the encryption even when the entry was asked to be
    // stored, so reading it back has to inflate whatever `compressed` says. For own AES-256 with
    // compressed false, isOwn still makes the source count as compressed. For the other
    // encryptions the flag alone decides.
    return runPipeline(entry, kind, compressed || isOwn(enc), false, plain, [&](ZipPipeline &p) {
        p.setSourcePassword(kPassword);
        // The CRC is that of the plain data, because the check bytes in the traditional header are
        // taken from it; the other encryptions make no use of plainCrc here.
        if (enc.traditional)
            p.setSourcePwdProtect(true, plainCrc, 0, false);
        if (enc.encryption != 0) {
            p.setSourceEncrypted(true);
            p.setSourceEncryption(enc.encryption, enc.keyLength);
        }
    });
}

uint32_t aesOverhead(const Enc &e) {
    // Maps the key length to the strength code 1, 2 or 3. Lengths other than 192 and 256 fall to
    // code 1, so the row with length 100 is expected to have the overhead of a 128-bit key.
    return vantrel::WinZipAes::overheadSize(e.keyLength == 256 ? 3 : e.keyLength == 192 ? 2 : 1);
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    // With an error code, a directory that cannot be opened gives an empty list where the plain
    // constructor would throw. The names are sorted because the iterator promises no order.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records the mode of every file in the watched directories whenever progress is reported or
// output is written, so that temporary files are seen while they exist.
class TempWatcher : public vantrel::ProgressEvent, public vantrel::Output {
public:
    explicit TempWatcher(std::vector<std::string> dirs) : m_dirs(std::move(dirs)) {}

    // Neither callback touches its bool pointer, so watching a run does not ask it to stop.
    void percentDone(int32_t, bool *) override { look(); }
    void abortCheck(bool *) override { look(); }
    uint32_t write(const void *data, uint32_t size, uint32_t count) override {
        // Looking before the limit is tested means that a refused write still records the
        // temporary files that exist at that moment.
        look();
        // A block is taken whole or not at all. With a limit of 500 and 300 bytes already written,
        // another 300 would make 600, so 0 items are reported and `written` stays at 300. A limit
        // of -1 switches this off.
        if (m_failAfter >= 0 && written.size() + size * count > static_cast<size_t>(m_failAfter))
            return 0;
        written.append(static_cast<const char *>(data), size * count);
        return count;
    }
    void failWritesAfter(int64_t bytes) { m_failAfter = bytes; }

    void look() {
        for (const auto &d : m_dirs)
            for (const auto &name : listing(d)) {
                struct stat st {};
                // The test's own source directory may sit in the system directory.
                if (lstat((d + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                    modes[name] = st.st_mode & 07777;
            }
    }

    // Entries are kept after their files are gone, so the modes can be checked once the run is
    // over. The key is the bare name, so a later look at the same name overwrites the earlier
    // mode.
    std::map<std::string, unsigned> modes;
    std::string written;

private:
    std::vector<std::string> m_dirs;
    int64_t m_failAfter = -1;
};

// A source that lets the watcher look before every read.
class WatchedSource : public vt::ChunkedSource {
public:
    WatchedSource(const std::string &data, TempWatcher &watcher)
        : ChunkedSource(data, 7000, 5), m_watcher(watcher) {}
    bool readChunk(void *buf, uint32_t max, uint32_t *got) override {
        // The look comes before the read so that files present when a read fails are recorded too;
        // afterwards the pipeline may already have removed them.
        m_watcher.look();
        return ChunkedSource::readChunk(buf, max, got);
    }

private:
    TempWatcher &m_watcher;
};

// A private system temporary directory (TMPDIR) and stage directory for one test.
struct TempDirs {
    vt::TempDir system;
    vt::TempDir stage;
    // The order of the members matters: env uses the path of `system`, which therefore has to be
    // constructed first. On destruction env goes first, before the directory that it names.
    vt::EnvGuard env{"TMPDIR", system.path().c_str()};

    std::vector<std::string> both() const { return {system.path(), stage.path()}; }
    bool empty() const { return listing(system.path()).empty() && listing(stage.path()).empty(); }
};

// A monitor whose clock moves 400 ms per look, so every chunk asks the sink.
std::unique_ptr<vantrel::ProgressMonitor> watchingMonitor(TempWatcher &watcher) {
    // The lambda shares ownership of the counter, so it stays valid after this function has
    // returned. The clock reads 400 at the first look, 800 at the second and so on. The monitor is
    // given the address of the watcher, so callers declare the watcher first and let it outlive
    // the monitor.
    auto ticks = std::make_shared<uint32_t>(0);
    return std::make_unique<vantrel::ProgressMonitor>(&watcher, 0xFFFFFFFFu,
                                                      [ticks] { return *ticks += 400; });
}

} // namespace

// Every output encryption from every source kind, stored and deflated: the decryption stages
// read each back, and the CRC and sizes follow the entry records' rules.
TEST(ZipPipeline, WritesAndReadsBackEveryCombination) {
    const size_t sizes[] = {0, 1, 70000};
    for (const Enc &enc : kEncryptions) {
        for (Kind kind : {Kind::Memory, Kind::File, Kind::Stream}) {
            if (kind == Kind::Stream && enc.traditional)
                continue; // refused, see below
            for (bool compress : {false, true}) {
                for (size_t n : sizes) {
                    SCOPED_TRACE(std::string(enc.what) + ", " + kindName(kind) + ", " +
                                 (compress ? "deflated" : "stored") + ", " + std::to_string(n) +
                                 " bytes");
                    const std::string plain = vt::mixedSample(n, static_cast<uint32_t>(n + 9));
                    RunSetup setup;
                    setup.enc = &enc;
                    const Result w = runPipeline(plain, kind, false, compress, setup);
                    ASSERT_TRUE(w.ok) << w.log;
                    EXPECT_EQ(w.compressed, w.bytes.size());
                    const uint32_t plainCrc = vt::crcOf(plain);
                    // The entry is read from memory whatever kind wrote it, so the source kind
                    // under test here is that of the writing side. Reading from the other kinds
                    // has a test of its own below.
                    const Result r = readBack(w.bytes, enc, compress, plainCrc);
                    ASSERT_TRUE(r.ok) << r.log;
                    EXPECT_TRUE(r.bytes == plain);
                    if (isAes(enc)) {
                        // WinZip AES entries report a CRC of 0 but still the plain size. The exact
                        // output size is checked just for stored entries, since the length of
                        // deflated data cannot be told in advance.
                        EXPECT_EQ(w.crc, 0u);
                        EXPECT_EQ(w.uncompressed, n);
                        if (!compress) {
                            EXPECT_EQ(w.bytes.size(), n + aesOverhead(enc));
                        }
                    } else if (isOwn(enc)) {
                        // The records describe the encrypted middle layer.
                        const auto middle = vt::zlibRawInflate(w.bytes, true);
                        // This holds for stored and deflated runs alike: the outermost layer is
                        // raw deflate, and inflating it gives the encrypted bytes. Size and CRC
                        // have to match those bytes and not the plain data, or a reader that only
                        // inflates the entry would find a mismatch.
                        ASSERT_TRUE(middle.has_value());
                        EXPECT_EQ(w.crc, vt::crcOf(*middle));
                        EXPECT_EQ(w.uncompressed, middle->size());
                    } else {
                        EXPECT_EQ(w.crc, plainCrc);
                        EXPECT_EQ(w.uncompressed, n);
                        if (!compress) {
                            // The 12 bytes are the encryption header, which is there for empty
                            // data too: n = 0 gives 12 bytes and n = 70000 gives 70012.
                            EXPECT_EQ(w.bytes.size(), n + (enc.traditional ? 12 : 0));
                        }
                    }
                }
            }
        }
    }
}

// A compressed source to compressed output: passed through unchanged without encryption,
// re-made from the plain bytes with it.
TEST(ZipPipeline, RecompressesEveryEncryption) {
    const std::string plain = vt::mixedSample(90000, 4);
    const std::string deflated = vt::zlibRawDeflate(plain, 6);
    for (const Enc &enc : kEncryptions) {
        // Files are not in this loop because recompressing a file to WinZip AES is refused, which
        // RefusedSources checks.
        for (Kind kind : {Kind::Memory, Kind::Stream}) {
            SCOPED_TRACE(std::string(enc.what) + ", " + kindName(kind));
            if (kind == Kind::Stream && enc.traditional)
                continue;
            RunSetup setup;
            setup.enc = &enc;
            const Result w = runPipeline(deflated, kind, true, true, setup);
            ASSERT_TRUE(w.ok) << w.log;
            if (enc.encryption == 0 && !enc.traditional) {
                EXPECT_TRUE(w.bytes == deflated);
                // On this path nothing is inflated, so the CRC is that of the deflated bytes as
                // they passed through and not that of the plain data.
                EXPECT_EQ(w.crc, vt::crcOf(deflated));
                continue;
            }
            // The deflated input has been inflated and deflated anew before encryption, so the
            // result is compared through its plain bytes. For the same reason the header check
            // gets the CRC of `plain` and not of `deflated`.
            const Result r = readBack(w.bytes, enc, true, vt::crcOf(plain));
            ASSERT_TRUE(r.ok) << r.log;
            EXPECT_TRUE(r.bytes == plain);
        }
    }
}

// The inflate stage from each source kind, and decryption from a stream source.
TEST(ZipPipeline, InflatesAndDecryptsFromEverySourceKind) {
    const std::string plain = vt::mixedSample(50000, 6);
    const std::string deflated = vt::zlibRawDeflate(plain, 9);
    for (Kind kind : {Kind::Memory, Kind::File, Kind::Stream}) {
        RunSetup setup;
        const Result r = runPipeline(deflated, kind, true, false, setup);
        ASSERT_TRUE(r.ok) << kindName(kind) << r.log;
        EXPECT_TRUE(r.bytes == plain) << kindName(kind);
        EXPECT_EQ(r.crc, 0xDEADBEEFu) << "the inflate stage reports no CRC";
    }
    for (bool compress : {false, true}) {
        RunSetup setup;
        setup.enc = &kTraditional;
        // Written from memory, because traditional output from a stream is refused; the stream
        // comes in when the entry is read back.
        const Result w = runPipeline(plain, Kind::Memory, false, compress, setup);
        ASSERT_TRUE(w.ok);
        const Result r = readBack(w.bytes, kTraditional, compress, vt::crcOf(plain), Kind::Stream);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_TRUE(r.bytes == plain);
    }
}

// Traditional encryption: 12 bytes more than without, a header whose check bytes are the two
// high bytes of the plain data's CRC, stored entries never in clear.
TEST(ZipPipeline, TraditionalEncryptionHeader) {
    const std::string plain = vt::mixedSample(20000, 8);
    const uint32_t crc = vt::crcOf(plain);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        RunSetup none;
        RunSetup traditional;
        traditional.enc = &kTraditional;
        const Result a = runPipeline(plain, Kind::File, false, compress, none);
        const Result b = runPipeline(plain, Kind::File, false, compress, traditional);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(b.bytes.size(), a.bytes.size() + 12);
        // The cipher's keys change with each byte decrypted, so the order is fixed: password,
        // initKeys, the 12 header bytes, then the rest with the same object. Skipping the header
        // or starting again with fresh keys would turn the rest into noise.
        vantrel::PwdProtect keys;
        keys.setPassword(kPassword);
        keys.initKeys();
        std::string header(b.bytes, 0, 12);
        keys.decryptBuffer(reinterpret_cast<unsigned char *>(header.data()), 12);
        // For a CRC of 0xAABBCCDD, byte 10 of the decrypted header is 0xBB and byte 11 is 0xAA.
        EXPECT_EQ(static_cast<unsigned char>(header[10]), (crc >> 16) & 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(header[11]), crc >> 24);
        std::string rest(b.bytes, 12);
        keys.decryptBuffer(reinterpret_cast<unsigned char *>(rest.data()),
                           static_cast<uint32_t>(rest.size()));
        EXPECT_TRUE(rest == a.bytes) << "the rest is the unencrypted form, encrypted";
        EXPECT_EQ(b.bytes.find(plain.substr(0, 40)), std::string::npos) << "nothing in clear";
    }
    RunSetup traditional;
    traditional.enc = &kTraditional;
    // The header goes in front of the data but holds bytes of the CRC over all of it. That CRC has
    // to be known before the first byte is written, which a source that can be read only once does
    // not allow.
    const Result s = runPipeline(plain, Kind::Stream, false, true, traditional);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.log.find("needs its data in a file or in memory"), std::string::npos);
}

// Sources the decryption stages cannot take, and output settings the recompress stage refuses.
TEST(ZipPipeline, RefusedSources) {
    const std::string data = vt::mixedSample(3000, 2);
    struct Case {
        const char *what;
        Kind kind;
        std::string input;
        // Passed to runPipeline as its hook, so it runs after the helper's own settings. That is
        // how a row can take the output away again or mark its source as compressed.
        std::function<void(ZipPipeline &)> setup;
        const Enc *output;
        bool compress;
        const char *logged;
    };
    const Enc aesOut{"aes", 4, 256, false};
    // Kind 7 is none of the kinds in kEncryptions; the matching row expects the run to name the
    // accepted values in its log.
    const Enc seven{"seven", 7, 128, false};
    // The short inputs sit just around the limits: 11 bytes is one less than the traditional
    // header needs, and the 5-byte stream ends in the middle of that header. The two recompress
    // rows use really deflated data, so that a failed inflate cannot hide the refusal they are
    // meant to reach.
    const Case cases[] = {
        {"traditional source as a file", Kind::File, data,
         [](ZipPipeline &p) { p.setSourcePwdProtect(true, 0, 0, false); }, &kNone, false,
         "Source is password-protected, but not in memory"},
        {"traditional source of 11 bytes", Kind::Memory, data.substr(0, 11),
         [](ZipPipeline &p) { p.setSourcePwdProtect(true, 0, 0, false); }, &kNone, false,
         "Source is password-protected, but less than 12 bytes"},
        {"traditional header from a short stream", Kind::Stream, data.substr(0, 5),
         [](ZipPipeline &p) { p.setSourcePwdProtect(true, 0, 0, false); }, &kNone, false,
         "Failed to get encryption header for pwd-protect"},
        {"WinZip AES source as a file", Kind::File, data,
         [](ZipPipeline &p) {
             p.setSourceEncrypted(true);
             p.setSourceEncryption(4, 256);
         },
         &kNone, false, "Not enough data for a WinZip AES entry"},
        {"recompress to WinZip AES from a file", Kind::File, vt::zlibRawDeflate(data, 6),
         [](ZipPipeline &p) { p.setSourceCompressed(true); }, &aesOut, true,
         "Internal Error: source should not be a file (24)"},
        {"recompress to WinZip AES without output", Kind::Memory, vt::zlibRawDeflate(data, 6),
         [](ZipPipeline &p) {
             p.setSourceCompressed(true);
             p.setOutput(nullptr);
         },
         &aesOut, true, "Internal Error: dest output is NULL (25)"},
        {"store without output", Kind::Memory, data, [](ZipPipeline &p) { p.setOutput(nullptr); },
         &kNone, false, "missing output object"},
        {"not deflate data", Kind::Memory, data,
         [](ZipPipeline &p) { p.setSourceCompressed(true); }, &kNone, false,
         "Failed to inflate the entry data"},
        {"own cipher of kind 7", Kind::Memory, data, {}, &seven, true, "must be 1 (AES)"},
    };
    for (const auto &c : cases) {
        RunSetup setup;
        setup.enc = c.output;
        // sourceCompressed is false for each row here; rows that need it set it in their own hook,
        // which runs later and wins.
        const Result r = runPipeline(c.input, c.kind, false, c.compress, setup, c.setup);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.what << "\n" << r.log;
    }
}

// Empty WinZip AES output is salt, verifier and code alone.
TEST(ZipPipeline, EmptyWinZipAesEntry) {
    for (const Enc &enc : kEncryptions) {
        if (!isAes(enc))
            continue;
        RunSetup setup;
        setup.enc = &enc;
        // Stored and not deflated, because deflating empty input still gives a few bytes and the
        // size would no longer be the overhead alone.
        const Result w = runPipeline("", Kind::Memory, false, false, setup);
        ASSERT_TRUE(w.ok) << w.log;
        EXPECT_EQ(w.bytes.size(), aesOverhead(enc)) << enc.what;
        EXPECT_EQ(w.compressed, aesOverhead(enc));
        EXPECT_EQ(w.uncompressed, 0u);
    }
}

// Wrong passwords, failing reads and failing writes at each stage: every run fails with its
// reason, every temporary file it made had mode 0600, and none is left behind.
TEST(ZipPipeline, FailuresLeaveNoTemporaryFiles) {
    const std::string plain = vt::mixedSample(150000, 12);
    const Enc ownAes{"own AES-256", 1, 256, false};
    const Enc twofish{"own Twofish", 2, 256, false};
    const Enc aes{"WinZip AES-256", 4, 256, false};

    // The entries read back below, made once.
    auto made = [&](const Enc &enc, bool compress, const std::string &input) {
        RunSetup setup;
        setup.enc = &enc;
        return runPipeline(input, Kind::Memory, false, compress, setup).bytes;
    };
    const std::string ownEntry = made(ownAes, true, plain);
    // Under a wrong password the pad comes out right now and then (the entry then fails in
    // the inflate after the decryption): take an entry whose pad does not, so that the case
    // fails where it is meant to.
    std::string twofishEntry;
    // Each seed gives other plain data of the same size and so another encrypted entry, until one
    // is found that the wrong password cannot decrypt. The chosen entry may therefore not hold
    // `plain`, which does no harm, as its case expects a failure and compares no content.
    for (uint32_t seed = 12;; ++seed) {
        twofishEntry = made(twofish, true, vt::mixedSample(plain.size(), seed));
        // The entry is deflate around the encrypted data, so the outer layer has to come off
        // before decryptFile can be tried on it directly.
        const auto inner = vt::zlibRawInflate(twofishEntry);
        ASSERT_TRUE(inner.has_value());
        vt::TempDir dir;
        vt::writeFileBytes(dir.file("entry"), *inner);
        Logger log;
        if (!vantrel::EasyCrypt().decryptFile(2, 256, "not the password", dir.file("entry").c_str(),
                                              dir.file("plain").c_str(), log))
            break;
    }
    const std::string aesEntry = made(aes, true, plain);
    // The header check compares one byte: take an entry whose byte differs under the wrong
    // password, so that the case fails where it is meant to.
    std::string traditionalEntry;
    for (;;) {
        // The same data is encrypted again on each pass, and the random bytes in the new header
        // change how it decrypts under the wrong password. A one-byte check matches by chance
        // about once in 256 times, so the first pass is usually enough.
        traditionalEntry = made(kTraditional, true, plain);
        vantrel::PwdProtect keys;
        keys.setPassword("not the password");
        keys.initKeys();
        if (!keys.checkEncryptionHeader(
                reinterpret_cast<const unsigned char *>(traditionalEntry.data()), 0,
                vt::crcOf(plain), false))
            break;
    }

    struct Case {
        const char *what;
        std::string input;
        Kind kind;
        bool sourceCompressed;
        bool compress;
        const Enc *output;
        // Source settings; a wrong password where the case needs one.
        std::function<void(ZipPipeline &)> source;
        // -1: reads never fail; else the stream fails from that offset.
        int64_t failReadAt;
        // -1: writes never fail; else the output takes that many bytes.
        int64_t failWriteAfter;
        const char *logged;
        // Only true is checked, by requiring that the watcher saw at least one file. False makes
        // no claim that the run did without them.
        bool seesTemporaryFiles;
    };
    const uint32_t crc = vt::crcOf(plain);
    // Builds the source settings of a row. Kind 0 stands for traditional encryption and ignores
    // the bits; other kinds are passed on with their key length. The CRC is captured by value
    // because the returned function runs later, inside runPipeline.
    auto wrong = [crc](int kind, int bits) {
        return [kind, bits, crc](ZipPipeline &p) {
            p.setSourcePassword("not the password");
            if (kind == 0) {
                p.setSourcePwdProtect(true, crc, 0, false);
            } else {
                p.setSourceEncrypted(true);
                p.setSourceEncryption(kind, bits);
            }
        };
    };
    // The same with the correct password, for rows that should get past decryption and fail
    // afterwards or for another reason. The CRC matters for kind 0 alone, so the rows with kind 1
    // pass 0.
    auto right = [](int kind, int bits, uint32_t crc) {
        return [kind, bits, crc](ZipPipeline &p) {
            p.setSourcePassword(kPassword);
            if (kind == 0) {
                p.setSourcePwdProtect(true, crc, 0, false);
            } else {
                p.setSourceEncrypted(true);
                p.setSourceEncryption(kind, bits);
            }
        };
    };
    // The two numbers in a row are the read and the write limit. A read limit of 90000 lets part
    // of the 150000 plain bytes through first, so the failure comes in the middle of the work. A
    // write limit of 5 is below the 12-byte traditional header, so that header can never be
    // written in full. The damaged entry is cut in half, which ends its deflate data early and
    // fails before any decryption.
    const Case cases[] = {
        {"own cipher, wrong password", ownEntry, Kind::Memory, true, false, &kNone, wrong(1, 256),
         -1, -1, "Failed to AES decrypt file", true},
        {"Twofish, wrong password", twofishEntry, Kind::Memory, true, false, &kNone, wrong(2, 256),
         -1, -1, "Failed to AES decrypt file", true},
        {"WinZip AES, wrong password", aesEntry, Kind::Memory, true, false, &kNone, wrong(4, 256),
         -1, -1, "WinZip AES", false},
        {"traditional, wrong password", traditionalEntry, Kind::Memory, true, false, &kNone,
         wrong(0, 0), -1, -1, "Password incorrect", false},
        {"own cipher, damaged entry", ownEntry.substr(0, ownEntry.size() / 2), Kind::Memory, true,
         false, &kNone, right(1, 256, 0), -1, -1, "Failed to inflate to temp", false},
        {"own-cipher output, read fails",
         plain,
         Kind::Stream,
         false,
         true,
         &ownAes,
         {},
         90000,
         -1,
         "",
         true},
        {"WinZip AES output, read fails",
         plain,
         Kind::Stream,
         false,
         false,
         &aes,
         {},
         90000,
         -1,
         "",
         false},
        {"recompress to own cipher, read fails",
         vt::zlibRawDeflate(plain, 6),
         Kind::Stream,
         true,
         true,
         &ownAes,
         {},
         1000,
         -1,
         "",
         true},
        {"traditional from a stream, read fails", traditionalEntry, Kind::Stream, true, false,
         &kNone, right(0, 0, crc), 20000, -1, "Failed to password-decode data", true},
        {"own-cipher output, write fails",
         plain,
         Kind::Memory,
         false,
         true,
         &ownAes,
         {},
         -1,
         500,
         "",
         true},
        {"own-cipher output from a file, write fails",
         plain,
         Kind::File,
         false,
         false,
         &twofish,
         {},
         -1,
         500,
         "",
         true},
        {"WinZip AES output, write fails",
         plain,
         Kind::File,
         false,
         true,
         &aes,
         {},
         -1,
         500,
         "",
         true},
        {"traditional output, write fails",
         plain,
         Kind::File,
         false,
         true,
         &kTraditional,
         {},
         -1,
         5,
         "",
         false},
        {"own cipher read back, write fails", ownEntry, Kind::Memory, true, false, &kNone,
         right(1, 256, 0), -1, 100, "", true},
        {"own cipher to WinZip AES, write fails", ownEntry, Kind::Memory, true, true, &aes,
         right(1, 256, 0), -1, 100, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // New directories for each case, so that a file left behind is charged to the case that
        // made it and the recorded modes do not mix.
        TempDirs dirs;
        TempWatcher watcher(dirs.both());
        watcher.failWritesAfter(c.failWriteAfter);
        auto monitor = watchingMonitor(watcher);
        RunSetup setup;
        setup.enc = c.output;
        setup.tempDir = dirs.stage.path();
        setup.output = &watcher;
        setup.progress = monitor.get();
        Result r;
        if (c.kind == Kind::Stream && c.failReadAt >= 0) {
            // The failing stream replaces the source the helper would make.
            WatchedSource failing(c.input, watcher);
            failing.failFrom(static_cast<size_t>(c.failReadAt));
            // The helper can only build a source that does not fail, so it gets empty input here
            // and the hook then clears that and sets the failing stream. The row's own source
            // settings come last. `failing` lives until the end of this block, which is after
            // runPipeline has returned.
            r = runPipeline("", Kind::Memory, c.sourceCompressed, c.compress, setup,
                            [&](ZipPipeline &p) {
                                p.setSourceData(nullptr, 0);
                                p.setSourceStream(&failing);
                                if (c.source)
                                    c.source(p);
                            });
        } else {
            r = runPipeline(c.input, c.kind, c.sourceCompressed, c.compress, setup, c.source);
        }
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        // By now the pipeline object inside runPipeline has been destroyed too, so this covers
        // files removed by run as well as those removed on destruction.
        EXPECT_TRUE(dirs.empty()) << "left behind: " << listing(dirs.stage.path()).size() << " + "
                                  << listing(dirs.system.path()).size();
        // This loop passes without checking anything when no file was recorded, which is why the
        // cases that go through temporary files also require a non-empty map.
        for (const auto &[name, mode] : watcher.modes)
            EXPECT_EQ(mode, 0600u) << name;
        if (c.seesTemporaryFiles) {
            EXPECT_FALSE(watcher.modes.empty()) << "the run went through temporary files";
        }
    }
}

// A stage directory where no file can be made fails the stage that needs one.
TEST(ZipPipeline, StageFileCannotBeCreated) {
    const std::string plain = vt::mixedSample(5000, 1);
    const Enc ownAes{"own AES", 1, 256, false};
    TempDirs dirs;
    RunSetup setup;
    setup.enc = &ownAes;
    // A path inside the stage directory that is never created, so opening a file below it fails
    // whatever rights the user running the test has.
    setup.tempDir = dirs.stage.file("missing");
    const Result r = runPipeline(plain, Kind::Memory, false, true, setup);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find("Failed to open temp file (2)"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("tempFilename"), std::string::npos);
    EXPECT_TRUE(dirs.empty());
}

// Temporary files that stop growing (a file-size limit, as a full disk would) fail their
// stage and are removed; runs in a child process, whose limit cannot disturb the test run.
TEST(ZipPipeline, TemporaryFileWriteFailure) {
    // In this style the child is started as a new process that runs the test again up to the
    // EXPECT_EXIT, so it does not inherit threads or locks in an unknown state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string plain = vt::mixedSample(400000, 13);
    const Enc ownAes{"own AES", 1, 256, false};
    const Enc aes{"WinZip AES", 4, 256, false};
    for (const Enc *enc : {&ownAes, &aes}) {
        SCOPED_TRACE(enc->what);
        auto limitedRun = [&] {
            TempDirs dirs;
            // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it
            // leaves the write to fail with an error that the pipeline can report, so this has to
            // come before the limit is used.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            // The limit counts for each file and not for their sum. With 400000 bytes of input, a
            // temporary file is meant to hit 20000 early. The pipeline's output goes to a buffer
            // in memory, so the limit does not touch it.
            limit.rlim_cur = 20000;
            limit.rlim_max = RLIM_INFINITY;
            setrlimit(RLIMIT_FSIZE, &limit);
            RunSetup setup;
            setup.enc = enc;
            setup.tempDir = dirs.stage.path();
            const Result r = runPipeline(plain, Kind::Memory, false, true, setup);
            const bool clean = dirs.empty();
            // The child can pass on just an exit code, so both conditions go into it: 0 means that
            // the run failed and that both directories were empty afterwards.
            vt::exitChild(!r.ok && clean ? 0 : 1);
        };
        EXPECT_EXIT(limitedRun(), ::testing::ExitedWithCode(0), "");
    }
}
