// NTLMv2 client messages and the security-package interface around them, per [MS-NLMP].
#include "net/Ntlm.h"

#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/text/StringFunctions.h"
#include "platform/files/FileTime.h"
#include "platform/crypto/Md4.h"
#include "platform/crypto/SecureRandom.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vantrel::sspi {

using namespace platform;

namespace {

// Turns a user's name, domain and password into the client messages of an NTLM login and serves
// them through a table of function pointers. Acquiring credentials converts the UTF-8 texts and
// stores the names and password hash under a new handle. The first initialize call writes a
// NEGOTIATE message and registers a context; the second parses the server's CHALLENGE, computes
// the responses from the stored hash and writes the AUTHENTICATE message, after which the context
// is finished. Credentials and contexts live in one process-wide table, and the calls that take or
// issue handles lock its mutex.
constexpr unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateType = 1;
constexpr uint32_t kChallengeType = 2;
constexpr uint32_t kAuthenticateType = 3;
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;
// 8 bytes of signature, 4 of type, six 8-byte field descriptors (offsets 12 to 59) and 4 of flags
// make 64. The payload starts right behind, so the first field's offset is 64.
constexpr size_t kAuthenticateHeaderSize = 64;

// The flags the client asks for and accepts back from the server.
constexpr uint32_t kClientFlags =
    ntlm::kNegotiateUnicode | ntlm::kNegotiateOem | ntlm::kRequestTarget | ntlm::kNegotiateNtlm |
    ntlm::kNegotiateAlwaysSign | ntlm::kNegotiateExtendedSessionSecurity | ntlm::kNegotiate128 |
    ntlm::kNegotiate56;

uint16_t le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Overwrites bytes in place and does not grow the vector, so at + 2 must already lie within its
// size.
void put16(std::vector<unsigned char> &v, size_t at, uint16_t x) {
    v[at] = static_cast<unsigned char>(x);
    v[at + 1] = static_cast<unsigned char>(x >> 8);
}

void put32(std::vector<unsigned char> &v, size_t at, uint32_t x) {
    store32le(&v[at], x);
}

// The source must not lie inside v, because the insert may move v's storage while it copies.
void append(std::vector<unsigned char> &v, const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    v.insert(v.end(), b, b + n);
}

// Strict UTF-8 to UTF-16: overlong forms, surrogates and values above U+10FFFF are refused.
bool utf8ToUtf16(const char *text, size_t length, std::u16string &out) {
    out.clear();
    // Each UTF-16 unit comes from at least one input byte, so length units are enough and the
    // string never reallocates while it fills. For a password this means no partial copy is left
    // behind in freed memory.
    out.reserve(length);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = p[i];
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // Reached by a continuation byte in lead position (0x80 to 0xBF), by 0xC0 and 0xC1,
            // which could only start overlong forms, and by 0xF5 and above, which would pass
            // U+10FFFF.
            return false;
        }
        // length - i still counts the lead byte, so extra + 1 bytes are needed. With lead 0xE2
        // (extra 2) and two bytes left, 2 <= 2 refuses the text before the loop could read past
        // its end.
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char t = p[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80 to
        // 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (above the last code point).
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair. U+1F600 becomes 0xF600; its upper ten
            // bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

// Upper case for the user name: ASCII and the Latin-1 letters.
char16_t upperCase(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // Lower case lies 32 above upper case here too, except that 0xF7 is the division sign and has
    // no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    // The capital of this letter lies outside Latin-1, so subtracting 32 would give the wrong
    // character.
    if (c == 0xFF)
        return 0x178;
    return c;
}

void appendUtf16Le(std::vector<unsigned char> &v, const std::u16string &s) {
    for (char16_t c : s) {
        v.push_back(static_cast<unsigned char>(c));
        v.push_back(static_cast<unsigned char>(c >> 8));
    }
}

// A string field in the message's character set.
std::vector<unsigned char> encodeField(const std::u16string &s, bool unicode) {
    std::vector<unsigned char> v;
    if (unicode) {
        appendUtf16Le(v, s);
    } else {
        // One byte per UTF-16 unit, so a character stored as a surrogate pair turns into two
        // question marks.
        for (char16_t c : s)
            v.push_back(c < 256 ? static_cast<unsigned char>(c) : '?');
    }
    return v;
}

void hmac(const unsigned char key[16], const std::vector<unsigned char> &data,
          unsigned char out[16]) {
    HmacMD5 md5;
    md5.hmacMd5(data.data(), static_cast<uint32_t>(data.size()), key, 16, out);
}

// Validates the AV pairs and finds the timestamp; false when a pair runs past the end or
// MsvAvEOL is missing.
bool readTargetInfo(const unsigned char *p, size_t n, ntlm::Challenge &out) {
    size_t at = 0;
    // at never exceeds n: the header is taken only when 4 bytes remain, and len is checked against
    // the rest before it is added. The unsigned subtraction therefore cannot wrap.
    while (n - at >= 4) {
        const uint16_t id = le16(p + at);
        const uint16_t len = le16(p + at + 2);
        at += 4;
        // The terminator ends the walk, and bytes after it are not examined. For a timestamp pair
        // followed by the terminator (n = 16), at goes 4, 12, 16 and the result is true.
        if (id == kAvEol)
            return len == 0;
        if (len > n - at)
            return false;
        if (id == kAvTimestamp) {
            if (len != 8)
                return false;
            out.hasTimestamp = true;
            // Two little-endian halves, low half first. Should the list hold a second timestamp
            // pair, the later value replaces the earlier one.
            out.timestamp = static_cast<uint64_t>(load32le(p + at)) |
                            static_cast<uint64_t>(load32le(p + at + 4)) << 32;
        }
        at += len;
    }
    return false;
}

uint64_t currentFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec)).value();
}

} // namespace

namespace ntlm {

// Runs when the table entry is erased, which is how releasing a handle wipes the hash. The strings
// must be wiped here, before their own destructors free the storage.
Credentials::~Credentials() {
    secureWipeAndClear(user);
    secureWipeAndClear(domain);
    secureWipe(ntHash, sizeof ntHash);
}

Authenticate::~Authenticate() {
    secureWipe(sessionBaseKey, sizeof sessionBaseKey);
}

bool makeCredentials(const char *user, size_t userLength, const char *domain, size_t domainLength,
                     const char *password, size_t passwordLength, Credentials &out) {
    if (user == nullptr || password == nullptr)
        return false;
    // A failure from here on can leave out partly filled, so the caller has to discard it when the
    // result is false.
    if (!utf8ToUtf16(user, userLength, out.user))
        return false;
    if (domain != nullptr && !utf8ToUtf16(domain, domainLength, out.domain))
        return false;
    if (domain == nullptr)
        out.domain.clear();
    std::u16string wide;
    // The result is kept instead of returned at once, because a password that turns out invalid
    // midway has already left its first characters in wide, and these must be wiped too.
    bool ok = utf8ToUtf16(password, passwordLength, wide);
    if (ok) {
        std::vector<unsigned char> bytes;
        // Reserving the final size keeps the vector from moving as it grows, which would leave
        // pieces of the password in freed blocks that the wipe below does not reach.
        bytes.reserve(wide.size() * 2);
        appendUtf16Le(bytes, wide);
        Md4::digest(bytes.data(), bytes.size(), out.ntHash);
        secureWipeAndClear(bytes);
    }
    secureWipeAndClear(wide);
    return ok;
}

std::vector<unsigned char> negotiateMessage() {
    // Signature, type and flags take 16 bytes; the other 16 stay zero as the empty descriptors of
    // domain and workstation.
    std::vector<unsigned char> m(32, 0);
    std::memcpy(m.data(), kSignature, sizeof kSignature);
    put32(m, 8, kNegotiateType);
    put32(m, 12, kClientFlags);
    return m;
}

bool parseChallenge(const unsigned char *data, size_t length, Challenge &out) {
    // Resetting first keeps a timestamp or AV pairs of an earlier challenge from surviving in a
    // reused object. The 32-byte minimum below covers every fixed field up to the end of the
    // server challenge (offsets 24 to 31).
    out = Challenge();
    if (data == nullptr || length < 32 || std::memcmp(data, kSignature, 8) != 0 ||
        load32le(data + 8) != kChallengeType)
        return false;
    // Target name: length, maximum length, offset; only its bounds matter here.
    const uint16_t nameLength = le16(data + 12);
    const uint32_t nameOffset = load32le(data + 16);
    // The sum is formed in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 with length 0x20
    // gives 0x100000010 and is refused, where 32 bits would give 0x10.
    if (nameLength > 0 && static_cast<uint64_t>(nameOffset) + nameLength > length)
        return false;
    out.flags = load32le(data + 20);
    if ((out.flags & (ntlm::kNegotiateUnicode | ntlm::kNegotiateOem)) == 0)
        return false;
    std::memcpy(out.serverChallenge, data + 24, 8);
    // The target info descriptor occupies offsets 40 to 47, hence the 48. A shorter message, or
    // one without the flag, is still accepted and leaves targetInfo empty.
    if (length >= 48 && (out.flags & ntlm::kNegotiateTargetInfo) != 0) {
        const uint16_t infoLength = le16(data + 40);
        const uint32_t infoOffset = load32le(data + 44);
        if (static_cast<uint64_t>(infoOffset) + infoLength > length)
            return false;
        if (infoLength > 0) {
            // The list is validated before it is copied, so a non-empty targetInfo is well formed
            // and ends with its terminator. buildAuthenticate relies on that when it embeds the
            // bytes unchanged.
            if (!readTargetInfo(data + infoOffset, infoLength, out))
                return false;
            out.targetInfo.assign(data + infoOffset, data + infoOffset + infoLength);
        }
    }
    return true;
}

// Only the user name is upper-cased; the domain enters exactly as given. User "Bob" and domain
// "Corp" give "BOBCorp", 14 bytes in UTF-16LE, which are hashed under ntHash.
void ntowfV2(const Credentials &creds, unsigned char out[16]) {
    std::u16string text;
    text.reserve(creds.user.size() + creds.domain.size());
    for (char16_t c : creds.user)
        text.push_back(upperCase(c));
    text += creds.domain;
    std::vector<unsigned char> bytes;
    appendUtf16Le(bytes, text);
    hmac(creds.ntHash, bytes, out);
    secureWipeAndClear(bytes);
    secureWipeAndClear(text);
}

bool buildAuthenticate(const Credentials &creds, const Challenge &challenge,
                       const unsigned char clientChallenge[8], uint64_t fileTime,
                       const std::u16string &workstation, Authenticate &out) {
    unsigned char key[16];
    ntowfV2(creds, key);

    // The client blob: version 1, reserved, time, nonce, reserved, the server's AV pairs.
    std::vector<unsigned char> blob = {1, 1, 0, 0, 0, 0, 0, 0};
    // The file time goes in least significant byte first.
    for (int i = 0; i < 8; ++i)
        blob.push_back(static_cast<unsigned char>(fileTime >> (8 * i)));
    append(blob, clientChallenge, 8);
    blob.insert(blob.end(), 4, 0);
    // Four zero bytes are an empty terminator pair, so the blob holds a complete AV list even when
    // the server sent none. The blob is 32 bytes plus this list.
    if (challenge.targetInfo.empty())
        blob.insert(blob.end(), 4, 0);
    else
        append(blob, challenge.targetInfo.data(), challenge.targetInfo.size());
    blob.insert(blob.end(), 4, 0);

    std::vector<unsigned char> input;
    append(input, challenge.serverChallenge, 8);
    append(input, blob.data(), blob.size());
    unsigned char proof[16];
    // The proof covers the server challenge followed by the whole blob. The server repeats this
    // computation from the blob it receives, so the same bytes must follow the proof in
    // ntResponse.
    hmac(key, input, proof);

    out.ntResponse.assign(proof, proof + 16);
    append(out.ntResponse, blob.data(), blob.size());

    std::vector<unsigned char> proofData(proof, proof + 16);
    hmac(key, proofData, out.sessionBaseKey);

    // With a server timestamp the LM response is left as zeros.
    out.lmResponse.assign(24, 0);
    if (!challenge.hasTimestamp) {
        std::vector<unsigned char> lmInput;
        append(lmInput, challenge.serverChallenge, 8);
        append(lmInput, clientChallenge, 8);
        // Fills the first 16 of the 24 bytes with the HMAC over both challenges; the client
        // challenge takes the last 8, so that the server can repeat the calculation.
        hmac(key, lmInput, out.lmResponse.data());
        std::memcpy(out.lmResponse.data() + 16, clientChallenge, 8);
    }
    // Wiped ahead of the size check, so that the failing return leaves no key material on the
    // stack either.
    secureWipe(key, sizeof key);
    secureWipe(proof, sizeof proof);
    secureWipeAndClear(proofData);

    const bool unicode = (challenge.flags & ntlm::kNegotiateUnicode) != 0;
    uint32_t flags = challenge.flags & kClientFlags;
    // Leaves a single character set bit in the reply, with Unicode winning when both were offered.
    // Challenge flags 0x00800003 are masked to 3 by kClientFlags and end as 1.
    flags &= unicode ? ~static_cast<uint32_t>(ntlm::kNegotiateOem)
                     : ~static_cast<uint32_t>(ntlm::kNegotiateUnicode);
    const std::vector<unsigned char> domain = encodeField(creds.domain, unicode);
    const std::vector<unsigned char> user = encodeField(creds.user, unicode);
    const std::vector<unsigned char> host = encodeField(workstation, unicode);

    const std::vector<unsigned char> *payload[] = {&out.lmResponse, &out.ntResponse, &domain, &user,
                                                   &host};
    size_t total = kAuthenticateHeaderSize;
    for (const auto *field : payload)
        total += field->size();
    // The cap also keeps each field length below 65536, so the narrowing to 16 bits in the loop
    // below loses nothing.
    if (total > kMaxMessageSize) {
        out.message.clear();
        return false;
    }

    std::vector<unsigned char> &m = out.message;
    m.assign(kAuthenticateHeaderSize, 0);
    std::memcpy(m.data(), kSignature, sizeof kSignature);
    put32(m, 8, kAuthenticateType);
    // Field descriptors in header order; the payload goes domain, user, workstation, LM, NT.
    const std::vector<unsigned char> *order[] = {&domain, &user, &host, &out.lmResponse,
                                                 &out.ntResponse};
    // Header positions matching order entry by entry; the two arrays must be changed together.
    const size_t headerAt[] = {28, 36, 44, 12, 20};
    for (int i = 0; i < 5; ++i) {
        const auto len = static_cast<uint16_t>(order[i]->size());
        put16(m, headerAt[i], len);
        put16(m, headerAt[i] + 2, len);
        // The offset is the message size before the field is appended, so this must precede the
        // append. In Unicode with user "bob", no domain or host and a 148-byte NT response, the
        // offsets are 64, 64, 70, 70 and 94, and the message ends at 242.
        put32(m, headerAt[i] + 4, static_cast<uint32_t>(m.size()));
        append(m, order[i]->data(), order[i]->size());
    }
    // No encrypted session key: an empty field at the end.
    put32(m, 56, static_cast<uint32_t>(m.size()));
    put32(m, 60, flags);
    return true;
}

} // namespace ntlm

namespace {

// The tag goes in a handle's upper word and tells the two kinds apart, so a context handle passed
// where credentials are expected is refused.
constexpr uintptr_t kCredentialsTag = 0x4E544C43; // "NTLC"
constexpr uintptr_t kContextTag = 0x4E544C58;     // "NTLX"

constexpr const char *kPackageName = "NTLM";
constexpr const char *kPackageComment = "NTLMv2 Security Package";
// Connection-oriented, several legs, client side only (the system's capability bits); no
// signing or sealing is offered.
constexpr uint32_t kPackageCapabilities = 0x00000010 | 0x00000020 | 0x00000040;
constexpr uint16_t kRpcIdWinNt = 10;

enum class ContextState { AwaitingChallenge, Finished };

struct ContextRecord {
    ContextState state = ContextState::AwaitingChallenge;
};

// The live handles. The records stay inside the table, so a handle that is stale or made up
// is answered with kSecEInvalidHandle instead of being followed.
class HandleTable {
public:
    // Must be held for as long as a pointer from findCredentials or findContext is in use, since
    // another thread could otherwise erase the entry.
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::unique_ptr<ntlm::Credentials>> credentials;
    std::unordered_map<uintptr_t, ContextRecord> contexts;
    // Shared by both maps and counted up only, so a released handle does not come to name a newer
    // entry. Starting at 1 keeps a zeroed handle from matching.
    uintptr_t nextId = 1;
};

HandleTable &handles() {
    // Created once, thread-safely, on first use and never destroyed, so calls made while static
    // objects are being torn down still find the table.
    static HandleTable *table = new HandleTable;
    return *table;
}

ntlm::Credentials *findCredentials(HandleTable &t, const SecurityHandle *h) {
    if (h == nullptr || h->upper != kCredentialsTag)
        return nullptr;
    auto it = t.credentials.find(h->lower);
    return it == t.credentials.end() ? nullptr : it->second.get();
}

ContextRecord *findContext(HandleTable &t, const SecurityHandle *h) {
    if (h == nullptr || h->upper != kContextTag)
        return nullptr;
    auto it = t.contexts.find(h->lower);
    return it == t.contexts.end() ? nullptr : &it->second;
}

SecurityBuffer *tokenBuffer(const SecurityBufferDesc *desc) {
    if (desc == nullptr || desc->buffers == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < desc->count; ++i) {
        // The top four bits of a buffer type carry attributes, not the kind, so 0x80000002 still
        // counts as a token. The first match is used.
        if ((desc->buffers[i].type & 0x0FFFFFFF) == kSecBufferToken)
            return &desc->buffers[i];
    }
    return nullptr;
}

bool writeToken(SecurityBufferDesc *output, const std::vector<unsigned char> &message) {
    SecurityBuffer *out = tokenBuffer(output);
    // The buffer's size is its capacity on entry and becomes the token's length on success. On
    // failure the buffer is left as it was.
    if (out == nullptr || out->data == nullptr || out->size < message.size())
        return false;
    std::memcpy(out->data, message.data(), message.size());
    out->size = static_cast<uint32_t>(message.size());
    return true;
}

SecurityStatus enumeratePackagesImpl(uint32_t *count, SecurityPackageInfo **packages) {
    if (count == nullptr || packages == nullptr)
        return kSecEInternalError;
    auto *list = static_cast<SecurityPackageInfo *>(vtAlloc(sizeof(SecurityPackageInfo)));
    // Name and comment point to constants, so releasing the single block releases the whole list.
    list[0] = SecurityPackageInfo{
        kPackageCapabilities, 1, kRpcIdWinNt, ntlm::kMaxMessageSize, kPackageName, kPackageComment};
    *count = 1;
    *packages = list;
    return kSecEOk;
}

SecurityStatus acquireCredentialsImpl(const char *, const char *package, uint32_t credentialUse,
                                      const void *, const AuthIdentity *identity,
                                      SecurityHandle *credentials, int64_t *expiry) {
    if (credentials == nullptr)
        return kSecEInternalError;
    if (package == nullptr || stricmpNullSafe(package, kPackageName) != 0)
        return kSecESecpkgNotFound;
    // No logged-on user to fall back on: explicit user data is required.
    if ((credentialUse & kCredentialsOutbound) == 0 || identity == nullptr ||
        identity->user == nullptr || identity->password == nullptr)
        return kSecENoCredentials;
    if (identity->flags != kAuthIdentityAnsi)
        return kSecEUnknownCredentials;
    // Conversion and hashing happen before the lock is taken; only the insertion into the table
    // needs it.
    auto creds = std::make_unique<ntlm::Credentials>();
    if (!ntlm::makeCredentials(identity->user, identity->userLength, identity->domain,
                               identity->domainLength, identity->password, identity->passwordLength,
                               *creds))
        return kSecEUnknownCredentials;
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    const uintptr_t id = t.nextId++;
    t.credentials.emplace(id, std::move(creds));
    credentials->lower = id;
    credentials->upper = kCredentialsTag;
    if (expiry != nullptr)
        *expiry = kNeverExpires;
    return kSecEOk;
}

SecurityStatus initializeContextImpl(SecurityHandle *credentials, SecurityHandle *context,
                                     const char *, uint32_t contextRequirements, uint32_t,
                                     const SecurityBufferDesc *input, SecurityHandle *newContext,
                                     SecurityBufferDesc *output, uint32_t *contextAttributes,
                                     int64_t *expiry) {
    HandleTable &t = handles();
    // Held for the whole step, which keeps creds and record valid and stops two threads from
    // answering a challenge on the same context at once.
    std::lock_guard<std::mutex> lock(t.mutex);
    ntlm::Credentials *creds = findCredentials(t, credentials);
    if (creds == nullptr)
        return kSecEInvalidHandle;
    // Only the connection bit is granted: a request of 0x804 is answered with 0x800.
    if (contextAttributes != nullptr)
        *contextAttributes = contextRequirements & kIscReqConnection;
    if (expiry != nullptr)
        *expiry = kNeverExpires;

    if (context == nullptr) {
        if (newContext == nullptr)
            return kSecEInternalError;
        // The token is written before the context is registered, so a buffer that is too small
        // leaves no entry behind.
        if (!writeToken(output, ntlm::negotiateMessage()))
            return kSecEBufferTooSmall;
        const uintptr_t id = t.nextId++;
        t.contexts.emplace(id, ContextRecord{});
        newContext->lower = id;
        newContext->upper = kContextTag;
        return kSecIContinueNeeded;
    }

    ContextRecord *record = findContext(t, context);
    if (record == nullptr)
        return kSecEInvalidHandle;
    // The exchange ends with the AUTHENTICATE message.
    if (record->state != ContextState::AwaitingChallenge)
        return kSecEOutOfSequence;
    const SecurityBuffer *in = tokenBuffer(input);
    ntlm::Challenge challenge;
    if (in == nullptr || in->data == nullptr ||
        !ntlm::parseChallenge(static_cast<const unsigned char *>(in->data), in->size, challenge)) {
        // An unreadable or absent challenge uses up the context: a further attempt gets
        // kSecEOutOfSequence, and the login has to start again without a context.
        record->state = ContextState::Finished;
        return kSecEInvalidToken;
    }
    unsigned char nonce[8];
    if (!secureRandomBytes(nonce, sizeof nonce))
        return kSecEInternalError;
    // The server's own time is preferred, and the local clock is read only when the challenge
    // carried none.
    const uint64_t time = challenge.hasTimestamp ? challenge.timestamp : currentFileTime();
    ntlm::Authenticate message;
    const bool built = ntlm::buildAuthenticate(*creds, challenge, nonce, time, u"", message);
    secureWipe(nonce, sizeof nonce);
    // The state is still AwaitingChallenge here, so the caller may repeat the step with the same
    // challenge and a larger buffer; a fresh nonce is drawn then.
    if (!built || !writeToken(output, message.message))
        return kSecEBufferTooSmall;
    record->state = ContextState::Finished;
    // Both handles now name the same record, so deleting through one makes the other stale.
    if (newContext != nullptr)
        *newContext = *context;
    return kSecEOk;
}

SecurityStatus completeAuthTokenImpl(SecurityHandle *context, SecurityBufferDesc *) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    return findContext(t, context) != nullptr ? kSecEOk : kSecEInvalidHandle;
}

SecurityStatus deleteContextImpl(SecurityHandle *context) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (findContext(t, context) == nullptr)
        return kSecEInvalidHandle;
    // The entry goes first because clearing the handle destroys the key. A second delete with the
    // cleared handle gets kSecEInvalidHandle.
    t.contexts.erase(context->lower);
    *context = SecurityHandle{};
    return kSecEOk;
}

SecurityStatus freeCredentialsImpl(SecurityHandle *credentials) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (findCredentials(t, credentials) == nullptr)
        return kSecEInvalidHandle;
    // Destroys the Credentials object. Contexts keep no pointer to it and stay in the table, but
    // their next initialize step needs a live credentials handle.
    t.credentials.erase(credentials->lower);
    *credentials = SecurityHandle{};
    return kSecEOk;
}

SecurityStatus freeContextBufferImpl(void *buffer) {
    vtFree(buffer);
    return kSecEOk;
}

// The entries are matched by position, so their order must follow the members of
// SecurityFunctionTable.
constexpr SecurityFunctionTable kTable = {
    enumeratePackagesImpl, acquireCredentialsImpl, initializeContextImpl, completeAuthTokenImpl,
    deleteContextImpl,     freeCredentialsImpl,    freeContextBufferImpl,
};

} // namespace

const SecurityFunctionTable *initSecurityInterface() {
    return &kTable;
}

} // namespace vantrel::sspi
