// The DCF container and its facade: the layout, uintvars, truncation at every byte, the key
// and IV checks, encryption round trips and the padding check on decryption.
#include "mime/drm/OmaDrm.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsOmaDrm.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using vantrel::ClsOmaDrm;
using vantrel::DataBuffer;
using vantrel::OmaDrm;
using vantrel::XString;

namespace {

// Builds the string from pointer and size, so zero bytes inside the data are kept and take part in
// comparisons.
std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// The length comes from the std::string. A literal with a zero byte inside must therefore be given
// an explicit length by the caller, or it would end at that byte.
DataBuffer bytes(const std::string &s) {
    DataBuffer db;
    db.append(s);
    return db;
}

XString x(const char *s) {
    XString out;
    out.setFromUtf8(s);
    return out;
}

const char *kKey = "AAECAwQFBgcICQoLDA0ODw==";  // 00 01 .. 0F

// A facade set up for creating a DCF.
void setUp(ClsOmaDrm &drm) {
    XString key = x(kKey), type = x("image/jpeg"), uri = x("cid:photo@example.com"),
            headers = x("Encryption-Method: AES128CBC\r\nRights-Issuer: http://ri.example/\r\n");
    drm.put_Base64Key(key);
    drm.set_IV(bytes(std::string("0123456789abcdef")));
    drm.set_ContentType(type);
    drm.set_ContentUri(uri);
    drm.set_Headers(headers);
}

// Writes a container by hand: one byte each for version, type length and URI length, then both
// texts, the sizes of headers and data as uintvars, the headers and the data. The data begins with
// the IV. For type "t", URI "u", six header bytes and 32 data bytes this gives 01 01 01 't' 'u' 06
// 20 and 38 more bytes, 45 in all. Type and URI must stay below 256 bytes, because their lengths
// are cut to one byte here.
std::string dcf(const std::string &type, const std::string &uri, const std::string &headers,
                const std::string &data, int version = 1) {
    DataBuffer out;
    out.appendChar(static_cast<unsigned char>(version));
    out.appendChar(static_cast<unsigned char>(type.size()));
    out.appendChar(static_cast<unsigned char>(uri.size()));
    out.append(type + uri);
    OmaDrm::encodeUintvar(static_cast<uint32_t>(headers.size()), out);
    OmaDrm::encodeUintvar(static_cast<uint32_t>(data.size()), out);
    out.append(headers + data);
    return str(out);
}

} // namespace

// A uintvar carries seven bits per byte, highest group first, with the top bit set on all but the
// last byte. So 200 = 1 * 128 + 72 becomes 81 48, and 0xFFFFFFFF needs five bytes, the first
// holding only the four highest bits. Values with a zero byte are built with a length, since a
// plain literal would stop there.
TEST(OmaDrm, EncodesUintvars) {
    const struct {
        uint32_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {127, "\x7F"},
        {128, std::string("\x81\x00", 2)},
        {200, "\x81\x48"},
        {16383, "\xFF\x7F"},
        {0xFFFFFFFFu, "\x8F\xFF\xFF\xFF\x7F"},
    };
    for (const auto &c : cases) {
        DataBuffer out;
        OmaDrm::encodeUintvar(c.value, out);
        EXPECT_EQ(str(out), c.bytes) << c.value;
    }
}

TEST(OmaDrm, LoadsTheLayout) {
    const std::string iv = "IVIVIVIVIVIVIVIV";
    OmaDrm drm;
    // The 32 data bytes are split on loading: the first 16 become the IV and the other 16 the
    // encrypted data.
    ASSERT_TRUE(drm.loadData(bytes(dcf("text/plain", "cid:a", "", iv + "0123456789ABCDEF", 2))));
    EXPECT_EQ(drm.version, 2);
    EXPECT_STREQ(drm.contentType.getString(), "text/plain");
    EXPECT_STREQ(drm.contentUri.getString(), "cid:a");
    EXPECT_EQ(drm.headers.getSize(), 0);
    EXPECT_EQ(str(drm.iv), iv);
    EXPECT_EQ(str(drm.encryptedData), "0123456789ABCDEF");
}

// The version read is reported as it stands, but the writer puts 1 in the first byte. The
// remaining bytes must come back unchanged.
TEST(OmaDrm, VersionTwoLoadsAndIsWrittenAsOne) {
    vantrel::test::TempDir dir;
    ClsOmaDrm drm;
    ASSERT_TRUE(drm.LoadData(bytes(dcf("t/x", "cid:v2", "", std::string(32, 'v'), 2))));
    EXPECT_EQ(drm.get_Version(), 2);
    XString name = x("anything"), value;
    drm.get_HeaderField(name, value);
    EXPECT_STREQ(value.getUtf8(), "");
    XString path = x(dir.file("v1.dcf").c_str());
    ASSERT_TRUE(drm.CreateDcfFile(path));
    const std::string written = vantrel::test::readFileBytes(dir.file("v1.dcf"));
    EXPECT_EQ(written, dcf("t/x", "cid:v2", "", std::string(32, 'v'), 1));
}

TEST(OmaDrm, RefusesBadUintvarsAndLengths) {
    const std::string iv(16, 'v');
    const std::string good = dcf("t", "u", "H: v\r\n", iv + std::string(16, 'c'));
    // Each case breaks one length. Five continuation bytes make the uintvar six bytes long,
    // although its value would be 0. The size 7F announces 127 header bytes where 16 bytes follow.
    // Data of 15 bytes cannot hold the IV, and a type length of FF points past the two text bytes.
    const struct {
        const char *name;
        std::string data;
    } cases[] = {
        {"six-byte uintvar", std::string("\x01\x01\x01tu\x80\x80\x80\x80\x80\x00", 11) + iv},
        {"headers beyond the data", std::string("\x01\x01\x01tu\x7F\x10", 7) + iv},
        {"data length below the IV", dcf("t", "u", "", std::string(15, 'v'))},
        {"texts beyond the data", std::string("\x01\xFF\x01tu", 5)},
    };
    for (const auto &c : cases) {
        OmaDrm drm;
        EXPECT_FALSE(drm.loadData(bytes(c.data))) << c.name;
    }
    OmaDrm drm;
    ASSERT_TRUE(drm.loadData(bytes(good)));
    // Every cut fails and leaves the fields as they were.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(drm.loadData(bytes(good.substr(0, cut)))) << cut;
        EXPECT_STREQ(drm.headers.getString(), "H: v\r\n");
        EXPECT_EQ(drm.encryptedData.getSize(), 16u);
    }
}

TEST(OmaDrm, CreatesAndLoadsBackThroughTheFacade) {
    vantrel::test::TempDir dir;
    ClsOmaDrm drm;
    setUp(drm);
    const std::string plain = "The plaintext of the protected object, not a block multiple.";
    ASSERT_TRUE(drm.EncryptData(bytes(plain)));
    XString path = x(dir.file("a.dcf").c_str());
    ASSERT_TRUE(drm.CreateDcfFile(path));

    ClsOmaDrm back;
    ASSERT_TRUE(back.LoadFile(path));
    DataBuffer a, b;
    drm.get_EncryptedData(a);
    back.get_EncryptedData(b);
    EXPECT_EQ(str(a), str(b));
    // The plaintext has 60 bytes, so a size divisible by 16 shows that padding was added.
    EXPECT_EQ(a.getSize() % 16, 0u);
    XString v;
    back.get_ContentUri(v);
    EXPECT_STREQ(v.getUtf8(), "cid:photo@example.com");
    // The header was stored as "Rights-Issuer"; finding it in lower case shows that names are
    // matched without regard to case.
    XString name = x("rights-issuer");
    back.get_HeaderField(name, v);
    EXPECT_STREQ(v.getUtf8(), "http://ri.example/");
    EXPECT_EQ(back.get_Version(), 1);

    DataBuffer decrypted;
    EXPECT_FALSE(back.get_DecryptedData(decrypted));  // no key yet
    XString key = x(kKey);
    back.put_Base64Key(key);
    ASSERT_TRUE(back.get_DecryptedData(decrypted));
    EXPECT_EQ(str(decrypted), plain);
    XString out = x(dir.file("plain.bin").c_str());
    ASSERT_TRUE(back.SaveDecrypted(out));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("plain.bin")), plain);

    // A failed load keeps the container but empties the header list.
    EXPECT_FALSE(back.LoadData(bytes("\x01\x02")));
    back.get_ContentUri(v);
    EXPECT_STREQ(v.getUtf8(), "cid:photo@example.com");
    back.get_HeaderField(name, v);
    EXPECT_STREQ(v.getUtf8(), "");
}

// A wrong key shows up in the padding after decryption. Key, IV and plaintext are fixed, so the
// outcome is the same on each run. On failure the output stays empty, no file is created and the
// key text does not appear in the log.
TEST(OmaDrm, WrongKeyGivesNothing) {
    vantrel::test::TempDir dir;
    ClsOmaDrm drm;
    setUp(drm);
    ASSERT_TRUE(drm.EncryptData(bytes(std::string(100, 'p'))));
    XString other = x("DwAAAAAAAAAAAAAAAAAAAA==");
    drm.put_Base64Key(other);
    DataBuffer out;
    EXPECT_FALSE(drm.get_DecryptedData(out));
    EXPECT_EQ(out.getSize(), 0u);
    XString path = x(dir.file("p.bin").c_str());
    EXPECT_FALSE(drm.SaveDecrypted(path));
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.bin")));
    XString log;
    drm.GetTextLogX(log, false);
    EXPECT_EQ(std::string(log.getUtf8()).find("DwAAAA"), std::string::npos);
}

TEST(OmaDrm, KeyAndIvMustBeSixteenBytes) {
    ClsOmaDrm drm;
    setUp(drm);
    XString shortKey = x("AAECAwQFBgcICQoLDA0O");  // 15 bytes
    drm.put_Base64Key(shortKey);
    EXPECT_FALSE(drm.EncryptData(bytes("x")));
    XString key = x(kKey);
    drm.put_Base64Key(key);
    drm.set_IV(bytes("12345678"));
    EXPECT_FALSE(drm.EncryptData(bytes("x")));
    // These hex digits stand for the eight bytes "12345678". SetEncodedIV repeats them to fill 16
    // bytes, whereas set_IV above kept the same eight bytes as given and encryption refused them.
    XString hex = x("3132333435363738"), encoding = x("hex");
    drm.SetEncodedIV(hex, encoding);
    DataBuffer iv;
    drm.get_IV(iv);
    EXPECT_EQ(str(iv), "1234567812345678");
    EXPECT_TRUE(drm.EncryptData(bytes("x")));
    XString unknown = x("nonsense");
    // An unknown encoding empties the IV instead of keeping the previous one.
    drm.SetEncodedIV(hex, unknown);
    drm.get_IV(iv);
    EXPECT_EQ(iv.getSize(), 0u);
}

// Each refusal has a single cause, because the value broken in the step before is restored first.
// The existing file must still read "old" after both refusals, so the checks have to come before
// the target is touched.
TEST(OmaDrm, WriterRefusesLongTextsAndKeepsTheOldFile) {
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("old.dcf"), "old");
    ClsOmaDrm drm;
    setUp(drm);
    ASSERT_TRUE(drm.EncryptData(bytes("x")));
    // One more than the 255 that the one-byte length field can express.
    XString longType = x(std::string(256, 't').c_str());
    drm.set_ContentType(longType);
    XString path = x(dir.file("old.dcf").c_str());
    EXPECT_FALSE(drm.CreateDcfFile(path));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("old.dcf")), "old");
    XString type = x("t");
    drm.set_ContentType(type);
    drm.set_IV(bytes("short"));
    EXPECT_FALSE(drm.CreateDcfFile(path));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("old.dcf")), "old");
    XString missing = x((dir.path() + "/none/a.dcf").c_str());
    drm.set_IV(bytes("0123456789abcdef"));
    EXPECT_FALSE(drm.CreateDcfFile(missing));
}
