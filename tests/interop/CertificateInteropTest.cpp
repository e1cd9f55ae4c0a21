// Certificates as openssl, python3-cryptography and certtool (gnutls-bin) read them, beside
// what Certificate reads: names and their parts, serial, thumbprint, dates and purposes; and
// the bags and signed messages that openssl makes.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CryptoMsg.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringPair.h"
#include "platform/files/FileTime.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace vantrel;

namespace {

using Part = std::pair<std::string, std::string>;

// What one reader found in a certificate; fields a reader does not give stay empty.
struct Facts {
    // Leading zeros depend on the reader: openssl leaves off a zero byte that certtool and the
    // library show.
    std::string serial; // hexadecimal, lower case
    std::string sha1;
    // Both dates are Unix seconds, so that readers with different date formats can be compared. A
    // date that was not found stays 0, and one that parseTime cannot read is -1.
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    // The order is the reader's own. The RFC 2253 form lists a name from its last part to its
    // first, so those readers are compared through asSet.
    std::vector<Part> subject; // keys as the library names them
    std::set<std::string> keyUsage;
    std::set<std::string> purposes;
    // ours leaves this empty; the tests ask the certificate about each address that the other
    // reader found.
    std::vector<std::string> emails;
};

const char *kFixtures[] = {
    "root-ca.pem",     "inter-ca.pem",        "leaf-good.pem",    "leaf-plain.pem",
    "leaf-email.pem",  "leaf-bob.pem",        "leaf-jimbob.pem",  "leaf-utf8.pem",
    "leaf-multi.pem",  "leaf-highserial.pem", "leaf-expired.pem", "leaf-notyet.pem",
    "self-signed.pem", "leaf-quotedcn.pem",
};

// Used for the Python facts, which give attribute types as dotted numbers. A type not listed here
// gets the key "OID." plus its number, the same form that rfc4514 produces.
const std::map<std::string, std::string> kOidKeys = {
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"1.2.840.113549.1.9.1", "E"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},
};

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// "00a1" becomes "a1", and a serial of nothing but zeros becomes "0", not an empty string.
std::string withoutLeadingZeros(const std::string &hex) {
    const size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Collects the library's answers in the same form as the readers'. The subject makes a round trip:
// getSubjectDN renders it as text and splitName takes it apart again, so a mistake in quoting by
// either one shows up as a different part.
Facts ours(Certificate &cert) {
    Facts f;
    StringBuffer serial;
    cert.getSerialNumber(serial);
    f.serial = serial.getString();
    DataBuffer thumb;
    cert.getSha1Thumbprint(thumb);
    f.sha1 = test::toHex(thumb.getData2(), thumb.getSize());
    platform::FileTime t;
    // fileTimeToUnix needs somewhere to put the fraction of a second; the value is not compared,
    // as certificate dates are whole seconds.
    uint32_t ns = 0;
    cert.getNotBefore(t);
    platform::fileTimeToUnix(t, f.notBefore, ns);
    cert.getNotAfter(t);
    platform::fileTimeToUnix(t, f.notAfter, ns);
    StringBuffer dn;
    cert.getSubjectDN(dn);
    ExtPtrArray parts;
    Certificate::splitName(dn.getString(), parts);
    for (int i = 0; i < parts.getSize(); ++i) {
        StringPair *p = parts.elementAtT<StringPair>(i);
        f.subject.emplace_back(p->getKey(), p->getValue());
    }
    // The keys and values were copied into f.subject above, so the array can be emptied here.
    parts.removeAllObjects();
    const std::pair<bool, const char *> usages[] = {
        {cert.hasKeyUsageDigitalSignature(), "digitalSignature"},
        {cert.hasKeyUsageNonRepudiation(), "nonRepudiation"},
        {cert.hasKeyUsageKeyEncipherment(), "keyEncipherment"},
        {cert.hasKeyUsageDataEncipherment(), "dataEncipherment"},
        {cert.hasKeyUsageKeyCertSign(), "keyCertSign"},
        {cert.hasKeyUsageCrlSign(), "cRLSign"},
    };
    for (const auto &[set, name] : usages)
        if (set)
            f.keyUsage.insert(name);
    // The purposes are asked for only if the extension exists. A certificate without it thus gives
    // an empty set, like a reader that prints no such section, whatever the for... calls would
    // answer.
    if (cert.hasEnhancedKeyUsage()) {
        const std::pair<bool, const char *> purposes[] = {
            {cert.forServerAuthentication(), "serverAuth"},
            {cert.forClientAuthentication(), "clientAuth"},
            {cert.forCodeSigning(), "codeSigning"},
            {cert.forSecureEmail(), "emailProtection"},
            {cert.forTimeStamping(), "timeStamping"},
        };
        for (const auto &[set, name] : purposes)
            if (set)
                f.purposes.insert(name);
    }
    return f;
}

// One RFC 4514 name (openssl's RFC2253 form, certtool's form): attributes with their keys
// mapped to the library's, backslash escapes undone, "#" values read as the string they encode.
std::vector<Part> rfc4514(const std::string &text) {
    std::vector<Part> out;
    std::string key, value;
    // False while reading a key, true while reading a value. It decides which string a character
    // joins and whether '=', ',' and '+' act as separators.
    bool inValue = false;
    auto finish = [&]() {
        // The digits after '#' are a DER string: a tag byte, a length byte, then the text.
        // "#0c024142" decodes to 0c 02 41 42, and dropping two bytes leaves "AB". This relies on a
        // one-byte length, which holds for text shorter than 128 bytes.
        if (value.size() > 5 && value[0] == '#') {
            const std::string der = test::fromHex(value.substr(1));
            value = der.size() > 2 ? der.substr(2) : std::string();
        }
        static const std::map<std::string, std::string> kKeys = {
            {"emailAddress", "E"}, {"EMAIL", "E"}, {"ST", "S"}};
        auto mapped = kKeys.find(key);
        if (mapped != kKeys.end())
            key = mapped->second;
        else if (!key.empty() && isdigit(static_cast<unsigned char>(key[0])))
            key = "OID." + key;
        out.emplace_back(key, value);
        key.clear();
        value.clear();
        inValue = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The character after a backslash is taken as it is and skipped by ++i, so it cannot act
        // as a separator: "CN=a\,b" gives the single value "a,b". This test has to come before
        // those for '=' and ','.
        if (c == '\\' && i + 1 < text.size()) {
            (inValue ? value : key).push_back(text[++i]);
        } else if (!inValue && c == '=') {
            // Only the first '=' ends the key. In "CN=a=b" the second one arrives with inValue set
            // and falls through to the value "a=b".
            inValue = true;
        } else if (inValue && (c == ',' || c == '+')) {
            // '+' joins attributes within one RDN. It ends a part just as ',' does, so the
            // grouping into RDNs is not kept.
            finish();
        } else {
            (inValue ? value : key).push_back(c);
        }
    }
    // The last part has no separator after it and is added here. An empty text has no key and
    // gives no parts.
    if (!key.empty())
        finish();
    return out;
}

// Drops the order but not the repeats: a name with the same OU twice must have it twice in the
// other reader too, which a plain set would not notice.
std::multiset<Part> asSet(const std::vector<Part> &parts) {
    return std::multiset<Part>(parts.begin(), parts.end());
}

// timegm takes the fields as UTC, so the result does not depend on the machine's time zone. A text
// that does not fit the format gives -1, which no longer equals the library's date.
int64_t parseTime(const std::string &text, const char *format) {
    struct tm parts {};
    if (!strptime(text.c_str(), format, &parts))
        return -1;
    return static_cast<int64_t>(timegm(&parts));
}

// Looks for each reader's wording anywhere in the text and returns the common names: "Digital
// Signature, Key Encipherment" gives digitalSignature and keyEncipherment. Wording that is not in
// the map is passed over.
std::set<std::string> mapNames(const std::string &list,
                               const std::map<std::string, std::string> &names) {
    std::set<std::string> out;
    for (const auto &[text, name] : names)
        if (list.find(text) != std::string::npos)
            out.insert(name);
    return out;
}

Facts fromOpenssl(const std::string &path) {
    // -esc_msb with its minus sign turns off the escaping of bytes above 127. UTF-8 then arrives
    // as plain bytes, which rfc4514 needs because it takes one literal character after a
    // backslash. The iso_8601 dates match the format given to parseTime below.
    const auto r =
        test::runCommand({"openssl", "x509", "-in", path, "-noout", "-serial", "-fingerprint",
                          "-sha1", "-dates", "-dateopt", "iso_8601", "-subject", "-nameopt",
                          "RFC2253,-esc_msb", "-ext", "keyUsage,extendedKeyUsage,subjectAltName"});
    EXPECT_EQ(r.exitCode, 0);
    Facts f;
    // openssl prints an extension's heading on one line and its values on the next, so the line
    // before decides how a line is read.
    std::string previous;
    for (const std::string &line : lines(r.output)) {
        // rfind with position 0 tests for a prefix, and the number given to substr is that
        // prefix's length: 7 for "serial=", 17 for "sha1 Fingerprint=". Changing a prefix means
        // changing its number.
        if (line.rfind("serial=", 0) == 0) {
            f.serial = lower(line.substr(7));
        } else if (line.rfind("sha1 Fingerprint=", 0) == 0) {
            for (char c : line.substr(17))
                if (c != ':')
                    f.sha1.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
        } else if (line.rfind("notBefore=", 0) == 0) {
            f.notBefore = parseTime(line.substr(10), "%Y-%m-%d %H:%M:%SZ");
        } else if (line.rfind("notAfter=", 0) == 0) {
            f.notAfter = parseTime(line.substr(9), "%Y-%m-%d %H:%M:%SZ");
        } else if (line.rfind("subject=", 0) == 0) {
            f.subject = rfc4514(line.substr(8));
        } else if (previous.find("X509v3 Key Usage") != std::string::npos) {
            // The heading "X509v3 Extended Key Usage" does not contain "X509v3 Key Usage", so the
            // two extensions cannot be confused here.
            f.keyUsage = mapNames(line, {{"Digital Signature", "digitalSignature"},
                                         {"Non Repudiation", "nonRepudiation"},
                                         {"Key Encipherment", "keyEncipherment"},
                                         {"Data Encipherment", "dataEncipherment"},
                                         {"Certificate Sign", "keyCertSign"},
                                         {"CRL Sign", "cRLSign"}});
        } else if (previous.find("X509v3 Extended Key Usage") != std::string::npos) {
            f.purposes = mapNames(line, {{"TLS Web Server Authentication", "serverAuth"},
                                         {"TLS Web Client Authentication", "clientAuth"},
                                         {"Code Signing", "codeSigning"},
                                         {"E-mail Protection", "emailProtection"},
                                         {"Time Stamping", "timeStamping"}});
        } else if (previous.find("X509v3 Subject Alternative Name") != std::string::npos) {
            size_t at = 0;
            // Takes each address in turn, from after "email:" to the next comma. "email:a@x,
            // DNS:y, email:b@x" gives a@x and b@x. Without a further comma, find returns npos and
            // substr runs to the end of the line.
            while ((at = line.find("email:", at)) != std::string::npos) {
                at += 6;
                f.emails.push_back(line.substr(at, line.find(',', at) - at));
            }
        }
        previous = line;
    }
    return f;
}

Facts fromCerttool(const std::string &path) {
    const auto r = test::runCommand({"certtool", "-i", "--infile", path});
    EXPECT_EQ(r.exitCode, 0);
    Facts f;
    // certtool spreads an extension over several lines, so the current heading is remembered until
    // another one comes. The name is cut at the first blank from index 4 on, past the one after
    // "Key": "Key Usage (critical):" gives "Key Usage".
    std::string section;
    for (std::string line : lines(r.output)) {
        // Strips the tabs that show certtool's nesting, so that the prefixes below match at any
        // depth. Empty lines are skipped.
        const size_t start = line.find_first_not_of('\t');
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        // The order of these branches matters. The key headings are tested before the general
        // "(critical)" test, which would otherwise clear the section they open. Only the first
        // "sha1:" line is kept, so a later one cannot replace the fingerprint. Usages are inserted
        // one by one, since each has its own line.
        if (line.rfind("Serial Number (hex): ", 0) == 0)
            f.serial = line.substr(21);
        else if (line.rfind("sha1:", 0) == 0 && f.sha1.empty())
            f.sha1 = line.substr(5);
        else if (line.rfind("Not Before: ", 0) == 0)
            f.notBefore = parseTime(line.substr(12), "%a %b %d %H:%M:%S UTC %Y");
        else if (line.rfind("Not After: ", 0) == 0)
            f.notAfter = parseTime(line.substr(11), "%a %b %d %H:%M:%S UTC %Y");
        else if (line.rfind("Subject: ", 0) == 0)
            f.subject = rfc4514(line.substr(9));
        else if (line.rfind("RFC822Name: ", 0) == 0)
            f.emails.push_back(line.substr(12));
        else if (line.rfind("Key Usage", 0) == 0 || line.rfind("Key Purpose", 0) == 0)
            section = line.substr(0, line.find(' ', 4));
        else if (line.find("(not critical)") != std::string::npos ||
                 line.find("(critical)") != std::string::npos)
            section.clear();
        else if (section == "Key Usage")
            for (const auto &n : mapNames(line, {{"Digital signature", "digitalSignature"},
                                                 {"Non repudiation", "nonRepudiation"},
                                                 {"Key encipherment", "keyEncipherment"},
                                                 {"Data encipherment", "dataEncipherment"},
                                                 {"Certificate signing", "keyCertSign"},
                                                 {"CRL signing", "cRLSign"}}))
                f.keyUsage.insert(n);
        else if (section == "Key Purpose")
            for (const auto &n : mapNames(line, {{"TLS WWW Server", "serverAuth"},
                                                 {"TLS WWW Client", "clientAuth"},
                                                 {"Code signing", "codeSigning"},
                                                 {"Email protection", "emailProtection"},
                                                 {"Time stamping", "timeStamping"}}))
                f.purposes.insert(n);
    }
    return f;
}

std::unique_ptr<Certificate> load(const std::string &path) {
    const std::string text = test::readFileBytes(path);
    // The log ends with this call, so a failed load reaches the caller as a null pointer alone;
    // the tests check for it before using the certificate.
    Logger log;
    return std::unique_ptr<Certificate>(
        Certificate::createFromText(text.data(), static_cast<uint32_t>(text.size()), log));
}

} // namespace

TEST(CertificateInterop, AgreesWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string path = test::certPath(name);
        auto cert = load(path);
        ASSERT_TRUE(cert);
        const Facts mine = ours(*cert);
        const Facts theirs = fromOpenssl(path);
        // openssl drops the zero byte that keeps a serial positive; ours keeps it.
        EXPECT_EQ(withoutLeadingZeros(mine.serial), withoutLeadingZeros(theirs.serial));
        // Looks at the top bit of the serial's first byte, which must be clear for a positive DER
        // integer. A serial of ff01 has to read 00ff01, where 00 & 0x80 is 0. Without the zero
        // byte the result would be 128 and the check would fail.
        EXPECT_LT(test::fromHex(mine.serial.substr(0, 2))[0] & 0x80, 1);
        EXPECT_EQ(mine.sha1, theirs.sha1);
        EXPECT_EQ(mine.notBefore, theirs.notBefore);
        EXPECT_EQ(mine.notAfter, theirs.notAfter);
        // Compared without order, because openssl's RFC2253 form prints the name back to front.
        EXPECT_EQ(asSet(mine.subject), asSet(theirs.subject));
        EXPECT_EQ(mine.keyUsage, theirs.keyUsage);
        EXPECT_EQ(mine.purposes, theirs.purposes);
        for (const std::string &address : theirs.emails)
            EXPECT_TRUE(cert->hasEmailAddress(address.c_str())) << address;
        // With several addresses, getRfc822Name has to return the last one in openssl's order.
        if (!theirs.emails.empty()) {
            StringBuffer last;
            cert->getRfc822Name(last);
            EXPECT_EQ(theirs.emails.back(), last.getString());
        }
    }
}

TEST(CertificateInterop, AgreesWithPythonCryptographyAndParsesBackInItsRdnOrder) {
    VT_REQUIRE_PYTHON_CRYPTOGRAPHY();
    std::vector<std::unique_ptr<Certificate>> certs;
    // One Python run handles all the fixtures. Its arguments are pairs of a certificate path and
    // the subject text that the library rendered, which the script answers with a "dn" line.
    std::vector<std::string> argv = {"python3", test::dataPath("crypto/cert_facts.py")};
    for (const char *name : kFixtures) {
        certs.push_back(load(test::certPath(name)));
        ASSERT_TRUE(certs.back()) << name;
        StringBuffer dn;
        certs.back()->getSubjectDN(dn);
        argv.push_back(test::certPath(name));
        argv.push_back(dn.getString());
    }
    const auto r = test::runCommand(argv);
    ASSERT_EQ(r.exitCode, 0);
    // The facts of each certificate follow its "cert <path>" line.
    std::vector<std::vector<std::string>> sections;
    for (const std::string &line : lines(r.output)) {
        if (line.rfind("cert ", 0) == 0)
            sections.emplace_back();
        else if (!sections.empty())
            sections.back().push_back(line);
    }
    // The loop below matches sections to certificates by index, so a missing section would shift
    // the rest; stop here if the counts differ.
    ASSERT_EQ(sections.size(), certs.size());
    for (size_t n = 0; n < certs.size(); ++n) {
        SCOPED_TRACE(kFixtures[n]);
        Certificate &cert = *certs[n];
        const Facts mine = ours(cert);
        std::vector<Part> subject;
        std::set<std::string> usage, purposes;
        // The loop checks just the lines that are there, so a section without a "dn" line would
        // pass unnoticed. This flag makes its absence a failure.
        bool dnChecked = false;
        for (const std::string &line : sections[n]) {
            const std::string what = line.substr(0, line.find(' '));
            const std::string rest =
                line.size() > what.size() + 1 ? line.substr(what.size() + 1) : "";
            if (what == "serial") {
                EXPECT_EQ(withoutLeadingZeros(mine.serial), rest);
            } else if (what == "sha1") {
                EXPECT_EQ(mine.sha1, rest);
            } else if (what == "notBefore") {
                EXPECT_EQ(mine.notBefore, std::stoll(rest));
            } else if (what == "notAfter") {
                EXPECT_EQ(mine.notAfter, std::stoll(rest));
            } else if (what == "rdn") {
                std::istringstream fields(rest);
                std::string index, oid;
                fields >> index >> oid;
                const std::string value = rest.substr(index.size() + oid.size() + 2);
                auto key = kOidKeys.find(oid);
                subject.emplace_back(key != kOidKeys.end() ? key->second : "OID." + oid, value);
            } else if (what == "ku") {
                static const std::map<std::string, std::string> kNames = {
                    {"digital_signature", "digitalSignature"},
                    {"content_commitment", "nonRepudiation"},
                    {"key_encipherment", "keyEncipherment"},
                    {"data_encipherment", "dataEncipherment"},
                    {"key_cert_sign", "keyCertSign"},
                    {"crl_sign", "cRLSign"}};
                // at() throws for a name that is not in the map, so an unexpected usage fails the
                // test instead of being dropped. The purposes below work the same way.
                usage.insert(kNames.at(rest));
            } else if (what == "eku") {
                static const std::map<std::string, std::string> kPurposes = {
                    {"1.3.6.1.5.5.7.3.1", "serverAuth"},
                    {"1.3.6.1.5.5.7.3.2", "clientAuth"},
                    {"1.3.6.1.5.5.7.3.3", "codeSigning"},
                    {"1.3.6.1.5.5.7.3.4", "emailProtection"},
                    {"1.3.6.1.5.5.7.3.8", "timeStamping"}};
                purposes.insert(kPurposes.at(rest));
            } else if (what == "email") {
                EXPECT_TRUE(cert.hasEmailAddress(rest.c_str())) << rest;
            } else if (what == "dn") {
                EXPECT_EQ(rest, "OK");
                dnChecked = true;
            }
        }
        EXPECT_TRUE(dnChecked);
        // Compared as lists, unlike in the other two tests: the script reports the parts in the
        // order they are encoded, and the library has to keep it.
        EXPECT_EQ(mine.subject, subject) << "the parts in encoded order";
        EXPECT_EQ(mine.keyUsage, usage);
        EXPECT_EQ(mine.purposes, purposes);
    }
}

TEST(CertificateInterop, AgreesWithCerttool) {
    VT_REQUIRE_TOOL("certtool", "gnutls-bin");
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string path = test::certPath(name);
        auto cert = load(path);
        ASSERT_TRUE(cert);
        const Facts mine = ours(*cert);
        const Facts theirs = fromCerttool(path);
        // certtool shows the serial's content bytes as they are encoded, as the library does.
        EXPECT_EQ(mine.serial, theirs.serial);
        // certtool already prints the fingerprint in lower case without colons, so fromCerttool
        // takes it unchanged, while fromOpenssl has to convert it.
        EXPECT_EQ(mine.sha1, theirs.sha1);
        EXPECT_EQ(mine.notBefore, theirs.notBefore);
        EXPECT_EQ(mine.notAfter, theirs.notAfter);
        EXPECT_EQ(asSet(mine.subject), asSet(theirs.subject));
        EXPECT_EQ(mine.keyUsage, theirs.keyUsage);
        EXPECT_EQ(mine.purposes, theirs.purposes);
        for (const std::string &address : theirs.emails)
            EXPECT_TRUE(cert->hasEmailAddress(address.c_str())) << address;
    }
}

// Bags from crl2pkcs7 and a streamed (BER) signed message from cms, made now: each loads as its
// first certificate, and CryptoMsg hands them out in the order pkcs7 -print_certs shows.
TEST(CertificateInterop, BagsAndSignedMessagesFromOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    test::TempDir dir;
    // The leaf comes first and the root before the intermediate, so neither taking the first
    // certificate nor keeping the order can succeed by following the chain.
    const std::vector<std::string> members = {"leaf-email.pem", "root-ca.pem", "inter-ca.pem"};
    std::vector<std::string> bag = {"openssl", "crl2pkcs7", "-nocrl"};
    for (const std::string &m : members) {
        bag.push_back("-certfile");
        bag.push_back(test::certPath(m));
    }
    // Takes its lists by value, so bag stays as it is and serves for both the PEM and the DER
    // output.
    auto withArgs = [](std::vector<std::string> argv, std::vector<std::string> more) {
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    ASSERT_EQ(test::runCommand(withArgs(bag, {"-out", dir.file("bag.pem")})).exitCode, 0);
    ASSERT_EQ(
        test::runCommand(withArgs(bag, {"-outform", "DER", "-out", dir.file("bag.der")})).exitCode,
        0);
    test::writeFileBytes(dir.file("data.txt"), "streamed content\n");
    ASSERT_EQ(
        test::runCommand({"openssl", "cms", "-sign", "-stream", "-binary", "-outform", "DER", "-in",
                          dir.file("data.txt"), "-signer", test::certPath("leaf-good.pem"),
                          "-inkey", test::certPath("leaf-good.key"), "-certfile",
                          test::certPath("inter-ca.pem"), "-out", dir.file("signed.der")})
            .exitCode,
        0);
    const std::string signedDer = test::readFileBytes(dir.file("signed.der"));
    ASSERT_GT(signedDer.size(), 4u);
    // Byte 0 is the tag of the outer SEQUENCE and byte 1 its length, where 0x80 means an
    // indefinite length closed by an end marker. This makes sure that the last case below really
    // tests BER and not plain DER.
    EXPECT_EQ(static_cast<uint8_t>(signedDer[1]), 0x80) << "a streamed message has BER lengths";
    const std::string bagPem = test::readFileBytes(dir.file("bag.pem"));
    struct Case {
        const char *what;
        std::string bytes;
        std::string printInform; // for pkcs7 -print_certs; empty for cms output
    };
    // The second case cuts the PEM text just before "-----END", leaving the header and the whole
    // body. Its empty printInform limits it to loading the first certificate.
    const Case cases[] = {
        {"PEM bag", bagPem, "PEM"},
        {"PEM bag without its END line", bagPem.substr(0, bagPem.find("-----END")), ""},
        {"DER bag", test::readFileBytes(dir.file("bag.der")), "DER"},
        {"BER signed message", signedDer, "DER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        std::unique_ptr<Certificate> first(
            Certificate::createFromBinary(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                          static_cast<uint32_t>(c.bytes.size()), log));
        ASSERT_TRUE(first) << test::logText(log);
        if (c.printInform.empty())
            continue;
        const std::string file = dir.file("msg");
        test::writeFileBytes(file, c.bytes);
        // The expected names come from openssl's reading of the same bytes, not from the members
        // list, so the signed message can be checked in the same way as the bags.
        const auto printed = test::runCommand(
            {"openssl", "pkcs7", "-inform", c.printInform, "-in", file, "-print_certs", "-noout"});
        ASSERT_EQ(printed.exitCode, 0);
        // pkcs7 writes names in its one-line form ("C = DE, O = Vantrel Tests").
        std::vector<std::multiset<Part>> expected;
        for (const std::string &line : lines(printed.output)) {
            // -print_certs prints an issuer line for each certificate as well; keeping the
            // subjects alone gives one entry per certificate.
            if (line.rfind("subject=", 0) != 0)
                continue;
            std::string name = line.substr(8);
            // Takes out the blanks around the separators so that rfc4514 can read the name: "C =
            // DE, O = Vantrel Tests" becomes "C=DE,O=Vantrel Tests". Otherwise the first key would
            // be "C " with a trailing blank. Each replacement shortens the text, so the inner loop
            // ends.
            for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
                     {" = ", "="}, {", ", ","}, {" + ", "+"}}) {
                for (size_t at; (at = name.find(from)) != std::string::npos;)
                    name.replace(at, from.size(), to);
            }
            expected.push_back(asSet(rfc4514(name)));
        }
        // The DER bag and the signed message go through CryptoMsg; the PEM bag's body too.
        std::string der = c.bytes;
        // The PEM armor is removed and its body decoded first, so that setMessage gets binary data
        // in each case.
        if (c.printInform == "PEM") {
            const std::vector<uint8_t> body = test::pemBody(c.bytes);
            der.assign(body.begin(), body.end());
        }
        CryptoMsg msg;
        ASSERT_TRUE(msg.setMessage(reinterpret_cast<const unsigned char *>(der.data()),
                                   static_cast<uint32_t>(der.size()), &log));
        std::vector<std::multiset<Part>> got;
        for (int i = 0; i < msg.getCertCount(); ++i) {
            std::unique_ptr<Certificate> cert(msg.getCertificate(i, &log));
            ASSERT_TRUE(cert);
            got.push_back(asSet(ours(*cert).subject));
        }
        // The order of the certificates and their number must match, while the parts within one
        // name are compared without order.
        EXPECT_EQ(got, expected);
        Facts firstFacts = ours(*first);
        // Links the two ways of reading: the certificate that createFromBinary chose must be the
        // first that openssl lists.
        EXPECT_EQ(asSet(firstFacts.subject), expected.front());
    }
}
