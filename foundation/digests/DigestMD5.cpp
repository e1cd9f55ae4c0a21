// MD5 (RFC 1321) digests of string and byte buffers, and SASL DIGEST-MD5 answers (RFC 2831).
#include "foundation/digests/DigestMD5.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/crypto/SecureRandom.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

void md5Of(const unsigned char *bytes, uint32_t count, unsigned char digest[16]) {
    HmacMD5().md5(bytes, count, digest);
}

// Writes the high half of each byte first, so 0x3f becomes "3f". The result is 32 lower-case
// digits, the form in which the answer's hashes are nested and sent. Earlier content of hex is
// replaced, not extended.
void md5Hex(const std::string &text, std::string &hex) {
    static const char kDigits[] = "0123456789abcdef";
    unsigned char digest[16];
    md5Of(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
          digest);
    hex.clear();
    for (unsigned char b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
}

// RFC 2831 section 2.1.1: a digest-challenge is less than 2048 bytes.
constexpr int kMaxChallengeSize = 2047;

bool isLws(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Token characters end at control bytes, space, bytes of 128 and above, and the separators.
bool endsToken(unsigned char c) {
    // This range test must come before strchr, which would find the string's own terminator for a
    // zero byte and so return a match by accident rather than by rule.
    if (c <= 32 || c >= 128)
        return true;
    return std::strchr("\x7f()<>@,;:\\\"'/[]?={}", c) != nullptr;
}

// What the answer needs from the challenge. An empty nonce stands for a missing one, while an
// empty realm is accepted. When the realm directive is repeated, the last one is kept.
struct Challenge {
    std::string realm;
    std::string nonce;
    bool utf8 = false;
};

// Reads the directives of a challenge; logs the reason and returns false when it is refused.
bool parseChallenge(const StringBuffer &text, Challenge &ch, LogBase &log) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.getString());
    const int size = text.getSize();
    if (size > kMaxChallengeSize) {
        log.logError("The DIGEST-MD5 challenge is too long");
        log.logDataInt("size", size);
        return false;
    }
    const size_t n = static_cast<size_t>(size);
    // Quoted values are copied byte for byte below, so without this test a zero byte could pass
    // into the realm or the nonce.
    if (std::memchr(p, 0, n)) {
        log.logError("The DIGEST-MD5 challenge holds a zero byte");
        return false;
    }
    size_t i = 0;
    auto skipLws = [&] {
        while (i < n && isLws(p[i]))
            ++i;
    };
    std::string name;
    std::string value;
    // Each pass reads one directive: name, "=", value, then a comma or the end of the text. White
    // space is allowed between these parts. A comma at the very end is accepted, because the next
    // pass finds nothing left and leaves the loop.
    for (;;) {
        skipLws();
        if (i >= n)
            break;
        name.clear();
        while (i < n && !endsToken(p[i]))
            name += static_cast<char>(p[i++]);
        if (name.empty()) {
            log.logError("The DIGEST-MD5 challenge has a directive without a name");
            return false;
        }
        skipLws();
        if (i >= n || p[i] != '=') {
            log.logError("A DIGEST-MD5 directive has no \"=\"");
            log.logData("directive", name.c_str());
            return false;
        }
        ++i;
        skipLws();
        value.clear();
        // A quoted value may be empty and may hold separators such as commas; an unquoted one ends
        // at the first separator and must have at least one character.
        if (i < n && p[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                unsigned char c = p[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash makes the next byte literal, so the quoted text a\"b yields a"b and
                // the inner quote does not close the string. A backslash as the last byte leaves
                // the loop with closed still false, which refuses the challenge.
                if (c == '\\') {
                    if (i >= n)
                        break;
                    c = p[i++];
                }
                value += static_cast<char>(c);
            }
            if (!closed) {
                log.logError("A DIGEST-MD5 quoted string is not terminated");
                log.logData("directive", name.c_str());
                return false;
            }
        } else {
            while (i < n && !endsToken(p[i]))
                value += static_cast<char>(p[i++]);
            if (value.empty()) {
                log.logError("A DIGEST-MD5 directive has no value");
                log.logData("directive", name.c_str());
                return false;
            }
        }
        skipLws();
        // Anything but a comma after a value is an error, so text such as nonce="x"y is refused
        // instead of being read as a new directive.
        if (i < n) {
            if (p[i] != ',') {
                log.logError("A DIGEST-MD5 directive is not followed by a comma");
                log.logData("directive", name.c_str());
                return false;
            }
            ++i;
        }

        // Directive names are compared without regard to case, so "Realm" and "realm" are the same
        // directive.
        StringBuffer key(name.data(), static_cast<int>(name.size()), 0);
        if (key.equalsIgnoreCase("realm")) {
            ch.realm = value;
        } else if (key.equalsIgnoreCase("nonce")) {
            ch.nonce = value;
        } else if (key.equalsIgnoreCase("stale")) {
            // The presence of the directive is enough to refuse the challenge; its value is not
            // looked at.
            log.logError("The DIGEST-MD5 challenge reports a stale nonce");
            return false;
        } else if (key.equalsIgnoreCase("charset")) {
            // Only utf-8 may be named (RFC 2831 section 2.1.1); anything else is not echoed,
            // so that no text of the server's choice lands unquoted in the answer.
            StringBuffer cs(value.data(), static_cast<int>(value.size()), 0);
            ch.utf8 = cs.equalsIgnoreCase("utf-8");
            if (!ch.utf8)
                log.logInfo("Ignoring an unknown DIGEST-MD5 charset");
        }
        // qop, cipher, maxbuf, algorithm and unknown directives do not change the answer:
        // it always uses qop "auth" without a security layer.
    }
    // The nonce goes into both A1 and the final hash, so no answer can be computed without one.
    // This also catches a nonce given as an empty quoted string.
    if (ch.nonce.empty()) {
        log.logError("The DIGEST-MD5 challenge has no nonce");
        return false;
    }
    return true;
}

// The ISO-8859-1 bytes of UTF-8 text when every character fits, else the bytes unchanged.
std::string latin1IfFits(const StringBuffer &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.getString());
    const size_t n = static_cast<size_t>(text.getSize());
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (b >= 0xC0 && b <= 0xC3 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            // Lead bytes 0xC0 to 0xC3 carry the top two bits of a character below 256, and the
            // next byte carries the low six. For 0xC3 0xA9 this gives (3 << 6) | 0x29 = 0xE9. The
            // extra increment skips the second byte.
            out += static_cast<char>(((b & 3) << 6) | (p[i + 1] & 0x3F));
            ++i;
        } else {
            // One character that does not fit, such as the three-byte 0xE2 0x82 0xAC, makes the
            // whole text fall back to its original bytes, so the result never mixes two encodings.
            // The part converted so far may come from a password, hence the wipe.
            secureWipeAndClear(out);
            return std::string(text.getString(), n);
        }
    }
    return out;
}

std::string bytesOf(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Adds a name="value" directive, with a comma before it unless it is the first. Quotes and
// backslashes in the value get a backslash, so a user name a"b is sent as "a\"b" and cannot end
// the quoted string early.
void appendQuoted(std::string &out, const char *name, const std::string &value) {
    if (!out.empty())
        out += ',';
    out += name;
    out += "=\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Writes the value without quotes or escapes, so it suits only values free of separators. The
// callers here pass fixed words and hexadecimal digits; text from the server or the user goes
// through appendQuoted.
void appendPlain(std::string &out, const char *name, const std::string &value) {
    if (!out.empty())
        out += ',';
    out += name;
    out += '=';
    out += value;
}

// 16 lower-case letters from the kernel's generator, without modulo bias.
bool makeCnonce(StringBuffer &cnonce, LogBase &log) {
    unsigned char bytes[32];
    int have = 0;
    // One draw of 32 bytes normally yields the 16 letters, but rejected bytes may leave too few,
    // in which case another draw continues from the letters already made.
    while (have < 16) {
        if (!platform::secureRandomBytes(bytes, sizeof bytes)) {
            log.logError("No random bytes for the DIGEST-MD5 client nonce");
            return false;
        }
        for (unsigned char b : bytes) {
            // 234 is 9 * 26, so the accepted bytes map to each letter exactly nine times; 233, for
            // example, gives 233 % 26 = 25, a "z". Accepting 234 to 255 as well would make the
            // letters "a" to "v" more frequent than the rest.
            if (b < 234 && have < 16) {
                cnonce.appendChar(static_cast<char>('a' + b % 26));
                ++have;
            }
        }
    }
    return true;
}

} // namespace

DigestMD5::~DigestMD5() = default;

// Draws the client nonce first and leaves the rest to buildResponseWithCnonce, so a failing random
// generator ends the call before the challenge is parsed.
bool DigestMD5::buildResponse(const StringBuffer &challenge, const StringBuffer &userName,
                              const StringBuffer &password, const StringBuffer &serviceName,
                              const StringBuffer &hostName, const StringBuffer &authzId,
                              StringBuffer &out, LogBase &log) const {
    StringBuffer cnonce;
    if (!makeCnonce(cnonce, log))
        return false;
    return buildResponseWithCnonce(challenge, userName, password, serviceName, hostName, authzId,
                                   cnonce, out, log);
}

// Computes the response in layers: the MD5 of user, realm and password starts A1; the hexadecimal
// MD5s of A1 and A2 then go into the final hash with the nonces, the count and the qop. The server
// repeats this calculation, so every value hashed here must agree with what the directives send.
bool DigestMD5::buildResponseWithCnonce(const StringBuffer &challenge, const StringBuffer &userName,
                                        const StringBuffer &password,
                                        const StringBuffer &serviceName,
                                        const StringBuffer &hostName, const StringBuffer &authzId,
                                        const StringBuffer &cnonce, StringBuffer &out,
                                        LogBase &log) const {
    LogContextExitor ctx(log, "saslDigestMd5");
    Challenge ch;
    if (!parseChallenge(challenge, ch, log))
        return false;
    if (cnonce.getSize() == 0) {
        log.logError("The DIGEST-MD5 client nonce is empty");
        return false;
    }
    const std::string cn = bytesOf(cnonce);
    const std::string authz = bytesOf(authzId);
    // Service "imap" and host "mail" give "imap/mail". The same string is hashed into A2 and sent
    // as digest-uri, so both uses must keep sharing it.
    const std::string digestUri = bytesOf(serviceName) + "/" + bytesOf(hostName);

    // The converted forms serve only the hash. They are wiped as soon as they have been joined,
    // and the joined text is wiped once its digest is taken.
    std::string user = latin1IfFits(userName);
    std::string pass = latin1IfFits(password);
    std::string secretInput = user + ":" + ch.realm + ":" + pass;
    secureWipeAndClear(user);
    secureWipeAndClear(pass);
    unsigned char secret[16];
    md5Of(reinterpret_cast<const unsigned char *>(secretInput.data()),
          static_cast<uint32_t>(secretInput.size()), secret);
    secureWipeAndClear(secretInput);

    // A1 begins with the 16 raw digest bytes, not their hexadecimal form. The explicit length
    // matters because these bytes may include zeros.
    std::string a1(reinterpret_cast<const char *>(secret), sizeof secret);
    secureWipe(secret, sizeof secret);
    a1 += ":" + ch.nonce + ":" + cn;
    // The authorization identity adds its own colon, so without one A1 ends right after the client
    // nonce. The authzid directive below follows the same condition.
    if (!authz.empty())
        a1 += ":" + authz;
    std::string ha1;
    md5Hex(a1, ha1);
    secureWipeAndClear(a1);

    std::string ha2;
    md5Hex("AUTHENTICATE:" + digestUri, ha2);
    std::string response;
    // The count "00000001" and the word "auth" are repeated in the nc and qop directives below and
    // must change together with them. The count stays at one because each answer is computed for a
    // single use of the challenge.
    md5Hex(ha1 + ":" + ch.nonce + ":00000001:" + cn + ":auth:" + ha2, response);
    secureWipeAndClear(ha1);

    std::string answer;
    // Sends the user name in its original bytes, even where the hash used the ISO-8859-1 form.
    appendQuoted(answer, "username", bytesOf(userName));
    // An empty realm is left out of the answer, but it still takes its place in the hashed text,
    // as in "user::password".
    if (!ch.realm.empty())
        appendQuoted(answer, "realm", ch.realm);
    if (!authz.empty())
        appendQuoted(answer, "authzid", authz);
    appendQuoted(answer, "nonce", ch.nonce);
    appendQuoted(answer, "cnonce", cn);
    appendPlain(answer, "nc", "00000001");
    appendPlain(answer, "qop", "auth");
    if (ch.utf8)
        appendPlain(answer, "charset", "utf-8");
    appendQuoted(answer, "digest-uri", digestUri);
    appendPlain(answer, "response", response);
    // The answer is assembled apart and appended in one call, so the earlier failures leave the
    // caller's buffer unchanged.
    if (!out.appendN(answer.data(), static_cast<int>(answer.size()))) {
        log.logError("Out of memory for the DIGEST-MD5 answer");
        return false;
    }
    return true;
}

void DigestMD5::digestString(const StringBuffer &text, unsigned char digest[16]) const {
    md5Of(reinterpret_cast<const unsigned char *>(text.getString()),
          static_cast<uint32_t>(text.getSize()), digest);
}

void DigestMD5::digestData(const DataBuffer &data, unsigned char digest[16]) const {
    md5Of(data.getData2(), data.getSize(), digest);
}

// Collects digits in a stack buffer to save appends. Each byte adds two digits and the buffer size
// is even, so a pair is never split: 130 bytes give one append of 256 characters and one of 4. The
// chunk has no terminator, so its length is passed along.
void DigestMD5::toHexLower(const unsigned char *bytes, int32_t count, StringBuffer &out) const {
    if (!bytes || count < 1)
        return;
    static const char kDigits[] = "0123456789abcdef";
    char chunk[256];
    int used = 0;
    for (int32_t i = 0; i < count; ++i) {
        chunk[used++] = kDigits[bytes[i] >> 4];
        chunk[used++] = kDigits[bytes[i] & 15];
        if (used == static_cast<int>(sizeof chunk)) {
            out.appendN(chunk, used);
            used = 0;
        }
    }
    if (used)
        out.appendN(chunk, used);
}

} // namespace vantrel
