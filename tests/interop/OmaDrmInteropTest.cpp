// DCF files against an independent reader and writer of the layout (tests/interop/dcf-file.py)
// with openssl enc doing the AES-128-CBC.
#include <Vantrel/OmaDrm.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string script() {
    return vantrel::test::dataPath("../interop/dcf-file.py");
}

// The same sixteen bytes in two spellings, hex for openssl and Base64 for OmaDrm. Change both
// together.
const char *kKeyHex = "000102030405060708090a0b0c0d0e0f";
const char *kKeyBase64 = "AAECAwQFBgcICQoLDA0ODw==";
const char *kIvHex = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// Repeatable bytes from the low eight bits of i * 131 / 4: 0, 32, 65, 98 and so on. 70000 is 4375
// whole AES blocks, so the padding adds a full block. The 1000 bytes used further down end in the
// middle of a block.
std::string plaintext() {
    std::string s;
    for (int i = 0; i < 70000; ++i)
        s.push_back(static_cast<char>((i * 131) >> 2));
    return s;
}

} // namespace

TEST(OmaDrmInterop, OurFileDecryptsWithOpenssl) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("openssl", "openssl");
    vantrel::test::TempDir dir;
    const std::string plain = plaintext();
    Vantrel::OmaDrm drm;
    drm.put_Base64Key(kKeyBase64);
    // A fixed IV, so that the reader's output can be compared as a whole.
    drm.SetEncodedIV(kIvHex, "hex");
    drm.put_ContentType("video/mp4");
    drm.put_ContentUri("cid:clip-1@example.com");
    drm.put_Headers("Encryption-Method: AES128CBC;padding=RFC2630\r\nContent-Name: Clip\r\n");
    ASSERT_TRUE(drm.LoadUnencryptedData(Vantrel::ByteArray(plain.begin(), plain.end())));
    ASSERT_TRUE(drm.CreateDcfFile(dir.file("ours.dcf")));

    const auto r = vantrel::test::runCommand(
        {"python3", script(), "read", dir.file("ours.dcf"), dir.file("cipher.bin")});
    ASSERT_EQ(r.exitCode, 0);
    // The script prints the headers with their line ends escaped, which keeps them on one line.
    // The ciphertext goes to cipher.bin for the next step.
    EXPECT_EQ(r.output, std::string("1\nvideo/mp4\ncid:clip-1@example.com\n") +
                            "Encryption-Method: AES128CBC;padding=RFC2630\\r\\nContent-Name: "
                            "Clip\\r\\n\n" + kIvHex + "\n");
    // openssl exits with an error when the padding of the last block is wrong, so status 0 already
    // checks the end of the data.
    ASSERT_EQ(vantrel::test::runCommand({"openssl", "enc", "-d", "-aes-128-cbc", "-K", kKeyHex,
                                         "-iv", kIvHex, "-in", dir.file("cipher.bin"), "-out",
                                         dir.file("plain.bin")})
                  .exitCode,
              0);
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("plain.bin")), plain);
}

TEST(OmaDrmInterop, FileWrittenWithOpensslLoadsAndDecrypts) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("openssl", "openssl");
    vantrel::test::TempDir dir;
    const std::string plain = plaintext().substr(0, 1000);
    vantrel::test::writeFileBytes(dir.file("plain.bin"), plain);
    ASSERT_EQ(vantrel::test::runCommand({"python3", script(), "write", dir.file("py.dcf"),
                                         kKeyHex, kIvHex, dir.file("plain.bin"), "audio/mpeg",
                                         "cid:song", "Content-Name: Song\r\n"})
                  .exitCode,
              0);
    Vantrel::OmaDrm drm;
    // The content type and headers are read before a key is set, as they are not encrypted.
    ASSERT_TRUE(drm.LoadDcfFile(dir.file("py.dcf")));
    EXPECT_EQ(drm.get_ContentType().utf8(), "audio/mpeg");
    EXPECT_EQ(drm.GetHeaderField("Content-Name").utf8(), "Song");
    drm.put_Base64Key(kKeyBase64);
    const Vantrel::ByteArray out = drm.get_DecryptedData();
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    // A wrong key garbles the last block, which by chance still ends in valid padding about once
    // in 256 keys. Key, IV and plaintext are fixed here, so the outcome is the same on each run;
    // another key or text could change it.
    drm.put_Base64Key("DwAAAAAAAAAAAAAAAAAAAA==");
    EXPECT_TRUE(drm.get_DecryptedData().empty());
}
