// NTLMv2 client messages and the security-package interface around them, per [MS-NLMP].
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::sspi {

// Results of the security-package calls, with the values the engines' status names stand for.
using SecurityStatus = uint32_t;
constexpr SecurityStatus kSecEOk = 0;
constexpr SecurityStatus kSecIContinueNeeded = 0x00090312;
constexpr SecurityStatus kSecICompleteNeeded = 0x00090313;
constexpr SecurityStatus kSecICompleteAndContinue = 0x00090314;
constexpr SecurityStatus kSecEInsufficientMemory = 0x80090300;
constexpr SecurityStatus kSecEInvalidHandle = 0x80090301;
constexpr SecurityStatus kSecEUnsupportedFunction = 0x80090302;
constexpr SecurityStatus kSecETargetUnknown = 0x80090303;
constexpr SecurityStatus kSecEInternalError = 0x80090304;
constexpr SecurityStatus kSecESecpkgNotFound = 0x80090305;
constexpr SecurityStatus kSecENotOwner = 0x80090306;
constexpr SecurityStatus kSecEInvalidToken = 0x80090308;
constexpr SecurityStatus kSecELogonDenied = 0x8009030C;
constexpr SecurityStatus kSecEUnknownCredentials = 0x8009030D;
constexpr SecurityStatus kSecENoCredentials = 0x8009030E;
constexpr SecurityStatus kSecEOutOfSequence = 0x80090310;
constexpr SecurityStatus kSecENoAuthenticatingAuthority = 0x80090311;
constexpr SecurityStatus kSecEBufferTooSmall = 0x80090321;

// The identity's texts are 8-bit; on this system they are read as UTF-8.
constexpr uint32_t kAuthIdentityAnsi = 1;
// Credentials for the client side of a login.
constexpr uint32_t kCredentialsOutbound = 2;
constexpr uint32_t kNativeDataRepresentation = 0x10;
constexpr uint32_t kSecBufferVersion = 0;
constexpr uint32_t kSecBufferToken = 2;
// Context requirement and attribute bits.
constexpr uint32_t kIscReqReplayDetect = 0x4;
constexpr uint32_t kIscReqConnection = 0x800;
// The expiry reported for credentials and contexts: they do not expire.
constexpr int64_t kNeverExpires = INT64_MAX;

// One installed package.
struct SecurityPackageInfo {
    uint32_t capabilities;
    uint16_t version;
    uint16_t rpcId;
    uint32_t maxToken;
    const char *name;
    const char *comment;
};

// Explicit user data for acquireCredentialsHandle; lengths are in bytes, without terminator.
struct AuthIdentity {
    const char *user = nullptr;
    uint32_t userLength = 0;
    const char *domain = nullptr;
    uint32_t domainLength = 0;
    const char *password = nullptr;
    uint32_t passwordLength = 0;
    uint32_t flags = 0;
};

// A credentials or context handle: two words that only the package interprets.
struct SecurityHandle {
    uintptr_t lower = 0;
    uintptr_t upper = 0;
};

struct SecurityBuffer {
    uint32_t size;
    uint32_t type;
    void *data;
};

struct SecurityBufferDesc {
    uint32_t version;
    uint32_t count;
    SecurityBuffer *buffers;
};

// The package calls, in the shape of the system security interface. Handles are checked: a
// handle that was never issued or was already released gives kSecEInvalidHandle.
struct SecurityFunctionTable {
    // A new list of the installed packages (only "NTLM"), released with freeContextBuffer.
    SecurityStatus (*enumerateSecurityPackages)(uint32_t *count, SecurityPackageInfo **packages);
    // Outbound credentials for explicit user data; the package keeps the password's hash, not
    // the password. The principal and logon identifier are not used.
    SecurityStatus (*acquireCredentialsHandle)(const char *principal, const char *package,
                                               uint32_t credentialUse, const void *logonId,
                                               const AuthIdentity *identity,
                                               SecurityHandle *credentials, int64_t *expiry);
    // One client step: without a context, the NEGOTIATE message (kSecIContinueNeeded); with
    // the context and the server's CHALLENGE as input, the AUTHENTICATE message (kSecEOk). Any
    // later step is kSecEOutOfSequence; a CHALLENGE that cannot be read is kSecEInvalidToken
    // and ends the context.
    SecurityStatus (*initializeSecurityContext)(
        SecurityHandle *credentials, SecurityHandle *context, const char *targetName,
        uint32_t contextRequirements, uint32_t dataRepresentation, const SecurityBufferDesc *input,
        SecurityHandle *newContext, SecurityBufferDesc *output, uint32_t *contextAttributes,
        int64_t *expiry);
    // NTLM needs no completion step; kSecEOk for a live context.
    SecurityStatus (*completeAuthToken)(SecurityHandle *context, SecurityBufferDesc *token);
    SecurityStatus (*deleteSecurityContext)(SecurityHandle *context);
    // Releases the credentials and wipes the hash they hold.
    SecurityStatus (*freeCredentialsHandle)(SecurityHandle *credentials);
    // Releases a block that enumerateSecurityPackages returned; null is accepted.
    SecurityStatus (*freeContextBuffer)(void *buffer);
};

// The package table; never null, valid for the life of the process.
const SecurityFunctionTable *initSecurityInterface();

// The NTLMv2 computations behind the package, deterministic for a given client nonce and time.
namespace ntlm {

enum : uint32_t {
    kNegotiateUnicode = 0x00000001,
    kNegotiateOem = 0x00000002,
    kRequestTarget = 0x00000004,
    kNegotiateNtlm = 0x00000200,
    kNegotiateAlwaysSign = 0x00008000,
    kNegotiateExtendedSessionSecurity = 0x00080000,
    kNegotiateTargetInfo = 0x00800000,
    kNegotiate128 = 0x20000000,
    kNegotiate56 = 0x80000000,
};

// Largest message the package writes (the size it reports as its maximum token).
constexpr uint32_t kMaxMessageSize = 2888;

// What the client keeps of a user's credentials: user and domain as UTF-16 and the NT hash
// (MD4 of the UTF-16LE password). Wiped when destroyed.
struct Credentials {
    std::u16string user;
    std::u16string domain;
    unsigned char ntHash[16] = {};

    Credentials() = default;
    Credentials(const Credentials &) = delete;
    Credentials &operator=(const Credentials &) = delete;
    ~Credentials();
};

// Fills the credentials from UTF-8 texts (the domain may be null); the UTF-16 copy of the
// password is wiped once hashed. False when a text is not valid UTF-8.
bool makeCredentials(const char *user, size_t userLength, const char *domain, size_t domainLength,
                     const char *password, size_t passwordLength, Credentials &out);

// The fields of a CHALLENGE_MESSAGE that the client uses.
struct Challenge {
    uint32_t flags = 0;
    unsigned char serverChallenge[8] = {};
    // The AV pairs exactly as received, MsvAvEOL included.
    std::vector<unsigned char> targetInfo;
    // MsvAvTimestamp, when the server sent one.
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
};

// The NEGOTIATE_MESSAGE: Unicode or OEM, NTLM, always-sign, extended session security, 128
// and 56 bits; no domain or workstation supplied.
std::vector<unsigned char> negotiateMessage();

// Reads a CHALLENGE_MESSAGE. False when the signature or type is wrong, a field lies outside
// the message, neither Unicode nor OEM is offered, or the AV pairs are malformed.
bool parseChallenge(const unsigned char *data, size_t length, Challenge &out);

// NTOWFv2: HMAC-MD5 under the NT hash of the upper-cased user name and the domain in UTF-16LE.
void ntowfV2(const Credentials &creds, unsigned char out[16]);

// An AUTHENTICATE_MESSAGE and the values it was built from.
struct Authenticate {
    std::vector<unsigned char> message;
    // LMv2 response, or 24 zero bytes when the challenge carried a timestamp.
    std::vector<unsigned char> lmResponse;
    // NTProofStr followed by the client blob.
    std::vector<unsigned char> ntResponse;
    unsigned char sessionBaseKey[16] = {};

    Authenticate() = default;
    Authenticate(const Authenticate &) = delete;
    Authenticate &operator=(const Authenticate &) = delete;
    ~Authenticate();
};

// Builds the NTLMv2 AUTHENTICATE_MESSAGE answering the challenge, with the client nonce and
// the time (a file time: 100 ns units since 1601) given by the caller. Strings go in UTF-16LE
// when the server offered Unicode, else as 8-bit (code units above 255 become '?'). No MIC and
// no session key exchange. False when the message would exceed kMaxMessageSize.
bool buildAuthenticate(const Credentials &creds, const Challenge &challenge,
                       const unsigned char clientChallenge[8], uint64_t fileTime,
                       const std::u16string &workstation, Authenticate &out);

} // namespace ntlm

} // namespace vantrel::sspi
