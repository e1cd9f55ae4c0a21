// The public Cert's thumbprint and validity dates beside openssl x509 -fingerprint -sha1 -dates.
#include <Vantrel/Cert.h>

#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Vantrel;
namespace test = vantrel::test;

namespace {

// A date as openssl prints it: "Dec 31 00:00:00 2025 GMT" (day padded with a blank).
std::string opensslDate(const DateTime &d) {
    // Indexed with month() - 1, since the months of a DateTime count from 1: month 12 picks
    // kMonths[11], "Dec".
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d GMT", kMonths[d.month() - 1],
                  d.day(), d.hour(), d.minute(), d.second(), d.year());
    return text;
}

// Returns what follows the first "name=" up to the end of that line, or an empty string if the
// name is absent. From "notAfter=Dec 31 00:00:00 2025 GMT" it takes the text after the sign. On a
// last line without a newline, find gives npos and substr stops at the end of the output.
std::string field(const std::string &output, const std::string &name) {
    const size_t at = output.find(name + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 1;
    return output.substr(start, output.find('\n', start) - start);
}

} // namespace

TEST(CertComponentInterop, ThumbprintAndDatesEqualOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string files[] = {
        test::pkcs7Path("signer.pem"),     test::pkcs7Path("expired.pem"),
        test::pkcs7Path("root.pem"),       test::certPath("leaf-highserial.pem"),
        test::certPath("leaf-notyet.pem"), test::certPath("leaf-utf8.pem"),
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const auto r = test::runCommand(
            {"openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha1", "-dates"});
        ASSERT_EQ(r.exitCode, 0);
        // "SHA1 Fingerprint" or, in newer releases, "sha1 Fingerprint".
        std::string fingerprint = field(r.output, "Fingerprint");
        std::string plain;
        // Only the colons go, "AB:CD" becoming "ABCD". The letters keep openssl's upper case, so
        // the comparison also fixes the case of the thumbprint.
        for (char ch : fingerprint)
            if (ch != ':')
                plain += ch;
        Cert cert;
        ASSERT_TRUE(cert.LoadFromFile(file));
        EXPECT_EQ(cert.get_Sha1Thumbprint().utf8(), plain);
        // The dates are compared as text ending in GMT, so a value in local time would fail on a
        // machine set to another zone.
        EXPECT_EQ(opensslDate(cert.get_ValidFrom()), field(r.output, "notBefore"));
        EXPECT_EQ(opensslDate(cert.get_ValidTo()), field(r.output, "notAfter"));
    }
}
