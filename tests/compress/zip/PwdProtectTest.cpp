/*
 * Exercises the traditional Zip password cipher: how its keys start, how they advance, and how the
 * header before an entry exposes a wrong password. A reader is keyed with setPassword and then
 * initKeys; a writer that calls makeEncryptionHeader needs setPassword alone. After that the keys
 * move with the bytes processed, so writer and reader must handle the same bytes in the same
 * order, header first and data next. For this reason the tests use a new object wherever they need
 * a fresh start.
 */
#include "compress/zip/PwdProtect.h"

#include "foundation/digests/VantrelRand.h"
#include "foundation/digests/ZipCRC.h"
#include "platform/system/CrtRand.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vantrel::PwdProtect;

namespace {

// The pointer refers to the string's own storage, so the cipher works in place, and it holds until
// the string is resized or destroyed. For an empty string it is still a valid pointer, to be used
// with length 0.
unsigned char *mutableBytes(std::string &s) {
    return reinterpret_cast<unsigned char *>(s.data());
}

// A header encrypted with the given plain bytes 10 and 11 (the random part is zeros).
std::string headerWith(const char *password, uint8_t byte10, uint8_t byte11) {
    PwdProtect p;
    p.setPassword(password);
    p.initKeys();
    // Built by hand because makeEncryptionHeader fills in random bytes and takes bytes 10 and 11
    // from the CRC, which leaves no way to choose them separately.
    std::string h(PwdProtect::kHeaderSize, '\0');
    h[10] = static_cast<char>(byte10);
    h[11] = static_cast<char>(byte11);
    p.encryptBuffer(mutableBytes(h), PwdProtect::kHeaderSize);
    return h;
}

TEST(PwdProtect, KeysStartFixedAndTheStepUsesTheCrcTable) {
    PwdProtect p;
    // An empty password moves nothing, which makes the fixed starting keys visible. initKeys
    // returns the number of password bytes it mixed in: 0 here and 2 for "pw" below.
    p.setPassword("");
    EXPECT_EQ(p.initKeys(), 0);
    EXPECT_EQ(p.getKey0(), 0x12345678u);
    EXPECT_EQ(p.getKey1(), 0x23456789u);
    EXPECT_EQ(p.getKey2(), 0x34567890u);
    // From a register of 0, the byte 1 selects entry 1 of the CRC-32 table, and the shifted
    // register adds nothing to it.
    EXPECT_EQ(PwdProtect::crc32Byte(0, 1), 0x77073096u);
    // With inversion around it, the step over a message is the CRC-32 of that message.
    const std::string msg = "123456789";
    // crc32Byte is the bare table step, so the caller supplies the starting value of all ones and
    // the final complement. 0xCBF43926 is the well-known CRC-32 check value of "123456789".
    uint32_t reg = 0xFFFFFFFF;
    for (char c : msg)
        reg = PwdProtect::crc32Byte(reg, static_cast<uint8_t>(c));
    EXPECT_EQ(~reg, 0xCBF43926u);

    p.setPassword("pw");
    EXPECT_EQ(p.initKeys(), 2);
    EXPECT_NE(p.getKey0(), 0x12345678u);
}

// Encrypting with one object and decrypting with another keyed alike gives the bytes back,
// byte by byte or by buffer, and the two ways agree on the cipher text.
TEST(PwdProtect, RoundTripsWithASecondObject) {
    const std::string plain = vantrel::test::mixedSample(5000, 4);
    // The empty password must still change the data, since the fixed starting keys encrypt too.
    // The last one contains bytes above 0x7F, which are negative where char is signed and must be
    // mixed in as unsigned values.
    for (const char *password : {"", "pw", "a much longer password with spaces \xC3\xA9"}) {
        SCOPED_TRACE(password);
        // Three objects keyed alike, because one that has processed a byte is no longer in the
        // starting state.
        PwdProtect byBuffer, byByte, reader;
        for (PwdProtect *p : {&byBuffer, &byByte, &reader}) {
            p->setPassword(password);
            p->initKeys();
        }
        std::string a = plain;
        byBuffer.encryptBuffer(mutableBytes(a), static_cast<uint32_t>(a.size()));
        std::string b = plain;
        for (char &c : b) {
            auto u = static_cast<uint8_t>(c);
            // encryptByte replaces its argument, so the result is read from u and written back
            // into the string.
            byByte.encryptByte(u);
            c = static_cast<char>(u);
        }
        EXPECT_EQ(a, b);
        EXPECT_NE(a, plain);
        reader.decryptBuffer(mutableBytes(a), static_cast<uint32_t>(a.size()));
        EXPECT_EQ(a, plain);
        std::string none;
        // A call with length 0 must leave the keys alone. The comparison after it would notice,
        // because encryption and decryption of the same plain bytes bring both objects to the same
        // keys.
        reader.decryptBuffer(mutableBytes(none), 0);
        EXPECT_EQ(byBuffer.getKey2(), reader.getKey2());
    }
}

TEST(PwdProtect, HeaderChecksTheCrcOrTheTimeByte) {
    const uint32_t crc = 0xA1B2C3D4;
    // The header is made for CRC 0xA1B2C3D4, so its byte 11 is 0xA1. Without useTime that is
    // compared with the top byte of crc; with useTime, with bits 8 to 15 of dosDateTime:
    // 0x1234A1FF gives 0xA1 and passes, while 0x1234A0FF gives 0xA0 and fails although the CRC is
    // right.
    struct Case {
        const char *what;
        const char *password;
        uint32_t dosDateTime;
        uint32_t crc;
        bool useTime;
        bool passes;
    };
    const Case cases[] = {
        {"right password, CRC", "secret", 0, crc, false, true},
        {"right password, time high byte equals the CRC's top", "secret", 0x1234A1FF, 0, true,
         true},
        {"time byte differs", "secret", 0x1234A0FF, crc, true, false},
        {"CRC top byte differs", "secret", 0, 0xA0B2C3D4, false, false},
        {"only the top byte of the CRC counts", "secret", 0, 0xA1000000, false, true},
        {"wrong password", "Secret", 0, crc, false, false},
    };
    // The header bytes are random, so one header in 256 would let the wrong password through
    // its check byte; take a header whose byte 11 really differs under the wrong password.
    unsigned char header[PwdProtect::kHeaderSize];
    for (int attempt = 0;; ++attempt) {
        // Bounds the search, so that a cipher which ignored its password would fail the test here
        // instead of looping for ever.
        ASSERT_LT(attempt, 1000);
        PwdProtect writer;
        writer.setPassword("secret");
        ASSERT_TRUE(writer.makeEncryptionHeader(crc, header));
        PwdProtect probe;
        probe.setPassword("Secret");
        probe.initKeys();
        unsigned char plain[PwdProtect::kHeaderSize];
        // decryptBuffer overwrites its input, so the probe works on a copy and the header stays
        // encrypted for the cases.
        std::memcpy(plain, header, sizeof plain);
        probe.decryptBuffer(plain, sizeof plain);
        if (plain[11] != static_cast<unsigned char>(crc >> 24))
            break;
    }
    for (const Case &c : cases) {
        // Checking a header advances the keys, so a reader can judge one header per keying and
        // each case gets its own.
        PwdProtect reader;
        reader.setPassword(c.password);
        reader.initKeys();
        unsigned char copy[PwdProtect::kHeaderSize];
        std::memcpy(copy, header, sizeof copy);
        EXPECT_EQ(reader.checkEncryptionHeader(copy, c.dosDateTime, c.crc, c.useTime), c.passes)
            << c.what;
        // The check must leave the caller's bytes as they were; DataFollowsTheHeaderKeys hands the
        // same header to two readers.
        EXPECT_EQ(std::memcmp(copy, header, sizeof copy), 0) << c.what << ": header changed";
    }
}

TEST(PwdProtect, OnlyByte11IsCompared) {
    struct Case {
        uint8_t byte10;
        uint8_t byte11;
        bool passes;
    };
    // For CRC 0xA1B2C3D4 byte 10 would be 0xB2 and byte 11 0xA1. The second case has 0x00 in byte
    // 10 and must still pass; the third is wrong in byte 11 alone and must fail.
    const Case cases[] = {{0xB2, 0xA1, true}, {0x00, 0xA1, true}, {0xB2, 0xA0, false}};
    for (const Case &c : cases) {
        const std::string h = headerWith("pw", c.byte10, c.byte11);
        PwdProtect reader;
        reader.setPassword("pw");
        reader.initKeys();
        EXPECT_EQ(reader.checkEncryptionHeader(reinterpret_cast<const unsigned char *>(h.data()), 0,
                                               0xA1B2C3D4, false),
                  c.passes)
            << int(c.byte10) << " " << int(c.byte11);
    }
}

// The writer's keys run on from its header into the data, and so must the reader's: keying
// again after the check gives wrong bytes.
TEST(PwdProtect, DataFollowsTheHeaderKeys) {
    const std::string plain = "entry data after the encryption header";
    PwdProtect writer;
    writer.setPassword("pw");
    unsigned char header[PwdProtect::kHeaderSize];
    ASSERT_TRUE(writer.makeEncryptionHeader(0x11223344, header));
    std::string data = plain;
    // There is no initKeys between header and data: the keys left by makeEncryptionHeader encrypt
    // the first data byte.
    writer.encryptBuffer(mutableBytes(data), static_cast<uint32_t>(data.size()));

    for (bool rekey : {false, true}) {
        PwdProtect reader;
        reader.setPassword("pw");
        reader.initKeys();
        ASSERT_TRUE(reader.checkEncryptionHeader(header, 0, 0x11223344, false));
        if (rekey)
            reader.initKeys();
        std::string got = data;
        reader.decryptBuffer(mutableBytes(got), static_cast<uint32_t>(got.size()));
        // One comparison covers both rounds: the plain text must come back without the second
        // initKeys and must not come back with it.
        EXPECT_EQ(got == plain, !rekey);
    }
}

// The random bytes come from the kernel: two headers made at once differ, and neither the
// library's generator nor the runtime generator is reseeded or drawn from.
TEST(PwdProtect, HeadersTakeFreshRandomBytesAndLeaveTheGeneratorsAlone) {
    vantrel::VantrelRand::reseed(77);
    vantrel::platform::crtSrand(99);
    // One number is drawn from each generator before the headers are made and one after. Repeating
    // the two draws from the same seeds at the end gives the same pairs only if nothing in between
    // drew or reseeded.
    const uint32_t libraryFirst = vantrel::VantrelRand::next();
    const int runtimeFirst = vantrel::platform::crtRand();

    std::string plainHeaders[2];
    for (std::string &plain : plainHeaders) {
        PwdProtect writer;
        writer.setPassword("pw");
        unsigned char header[PwdProtect::kHeaderSize];
        ASSERT_TRUE(writer.makeEncryptionHeader(0xCAFE0000, header));
        PwdProtect reader;
        reader.setPassword("pw");
        reader.initKeys();
        plain.assign(reinterpret_cast<char *>(header), sizeof header);
        reader.decryptBuffer(mutableBytes(plain), PwdProtect::kHeaderSize);
        // For 0xCAFE0000 the top byte 0xCA goes to byte 11 and the next one, 0xFE, to byte 10.
        EXPECT_EQ(static_cast<uint8_t>(plain[10]), 0xFE);
        EXPECT_EQ(static_cast<uint8_t>(plain[11]), 0xCA);
    }
    // Bytes 0 to 9 are the random part. Bytes 10 and 11 are left out because they come from the
    // CRC and are equal in both headers.
    EXPECT_NE(plainHeaders[0].substr(0, 10), plainHeaders[1].substr(0, 10));

    const uint32_t librarySecond = vantrel::VantrelRand::next();
    const int runtimeSecond = vantrel::platform::crtRand();
    vantrel::VantrelRand::reseed(77);
    vantrel::platform::crtSrand(99);
    EXPECT_EQ(vantrel::VantrelRand::next(), libraryFirst);
    EXPECT_EQ(vantrel::VantrelRand::next(), librarySecond);
    EXPECT_EQ(vantrel::platform::crtRand(), runtimeFirst);
    EXPECT_EQ(vantrel::platform::crtRand(), runtimeSecond);
}

} // namespace
