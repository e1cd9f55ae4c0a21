/*
 * Drives a client login through a security package table: a package is picked by name, credentials
 * are acquired, and context steps then alternate with messages carried by the exchange object.
 * authenticate runs the sequence, and prepareOutboundPackage does one step of it, keeping the
 * context handle and attribute bits in members so that the next step continues the same context.
 * Credentials and context each have a valid flag that decides whether the table is given the
 * handle and whether there is anything to release. setPackageExchange has to be called before
 * authenticate.
 */
#include "net/VantrelSSPI.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "net/PackageExchange.h"
#include "platform/system/Fatal.h"

#include <cstring>

namespace vantrel {

using namespace platform;
using namespace sspi;

namespace {

// The names the credential failure log uses; others are logged as numbers.
const char *credentialStatusName(SecurityStatus status) {
    switch (status) {
    case kSecEUnknownCredentials:
        return "SEC_E_UNKNOWN_CREDENTIALS";
    case kSecENoCredentials:
        return "SEC_E_NO_CREDENTIALS";
    case kSecENotOwner:
        return "SEC_E_NOT_OWNER";
    case kSecEInsufficientMemory:
        return "SEC_E_INSUFFICIENT_MEMORY";
    case kSecEInternalError:
        return "SEC_E_INTERNAL_ERROR";
    case kSecESecpkgNotFound:
        return "SEC_E_SECPKG_NOT_FOUND";
    default:
        return nullptr;
    }
}

// The context-step failures that are named in the log.
const char *contextStatusName(SecurityStatus status) {
    switch (status) {
    case kSecEInvalidHandle:
        return "SEC_E_INVALID_HANDLE";
    case kSecETargetUnknown:
        return "SEC_E_TARGET_UNKNOWN";
    case kSecEInternalError:
        return "SEC_E_INTERNAL_ERROR";
    case kSecENoCredentials:
        return "SEC_E_NO_CREDENTIALS";
    case kSecENoAuthenticatingAuthority:
        return "SEC_E_NO_AUTHENTICATING_AUTHORITY";
    case kSecEInvalidToken:
        return "SEC_E_INVALID_TOKEN";
    default:
        return nullptr;
    }
}

bool isEmpty(const char *s) {
    return s == nullptr || *s == 0;
}

} // namespace

VantrelSSPI::VantrelSSPI() {
    m_table = initSecurityInterface();
    enumeratePackages();
}

VantrelSSPI::~VantrelSSPI() {
    check();
    // The list came from the package table, so it goes back through the table's freeContextBuffer
    // and not through vtFree.
    if (m_packages != nullptr && m_table != nullptr)
        m_table->freeContextBuffer(m_packages);
    m_packages = nullptr;
    m_numPackages = 0;
    // The context is released before the credentials it was created with, and both before m_table
    // becomes null, because their release calls go through the table.
    deleteContext();
    freeCredentials();
    clearIdentity();
    m_exchange = nullptr;
    m_table = nullptr;
}

void VantrelSSPI::check() const {
    verifyCheckByte(m_magic, kCheckByte, "VantrelSSPI");
}

void VantrelSSPI::enumeratePackages() {
    check();
    m_numPackages = 0;
    m_packages = nullptr;
    if (m_table == nullptr)
        return;
    uint32_t count = 0;
    SecurityPackageInfo *list = nullptr;
    if (m_table->enumerateSecurityPackages(&count, &list) != kSecEOk) {
        if (list != nullptr)
            m_table->freeContextBuffer(list);
        return;
    }
    // The count is forced to zero when no list came, so an index below m_numPackages always has an
    // entry in m_packages.
    m_numPackages = list != nullptr ? count : 0;
    m_packages = list;
}

// m_identity holds raw pointers into the three strings, so it is reset together with them and does
// not keep pointing at wiped text.
void VantrelSSPI::clearIdentity() {
    secureWipeAndClear(m_user);
    secureWipeAndClear(m_domain);
    secureWipeAndClear(m_password);
    m_identity = AuthIdentity();
}

void VantrelSSPI::setPackageExchange(PackageExchange *exchange) {
    check();
    m_exchange = exchange;
}

int VantrelSSPI::findPackageIndex(const char *name) const {
    check();
    if (name == nullptr)
        return -1;
    for (uint32_t i = 0; i < m_numPackages; ++i) {
        if (m_packages[i].name != nullptr && stricmpNullSafe(m_packages[i].name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool VantrelSSPI::acquireAlternateCredentials(int packageIndex, const char *domain,
                                              const char *user, const char *password,
                                              LogBase *log) {
    check();
    if (isEmpty(user) || isEmpty(password)) {
        if (log != nullptr)
            log->logError("Failed to acquire alternate credentials: no username and/or password");
        return false;
    }
    // Passing this check also proves that m_table is set, since a null table leaves the package
    // count at zero; the table is therefore used below without a test of its own. The negative
    // test comes first because the cast would turn -1 into a huge number.
    if (packageIndex < 0 || static_cast<uint32_t>(packageIndex) >= m_numPackages) {
        if (log != nullptr) {
            log->logError("Failed to acquire alternate credentials: package index out of range");
            log->logDataInt("PackageIndex", packageIndex);
            log->logDataInt("NumPackages", static_cast<int>(m_numPackages));
        }
        return false;
    }
    // The old handle is released only once the arguments are accepted, so a call refused above
    // leaves earlier credentials usable. Without the release, the acquire call below would
    // overwrite a live handle.
    freeCredentials();
    clearIdentity();

    m_user.assign(user);
    m_password.assign(password);
    // The identity points into the member strings, so they must not change until
    // acquireCredentialsHandle has returned. The lengths leave out the terminating zero: "bob" has
    // length 3.
    m_identity.user = m_user.c_str();
    m_identity.userLength = static_cast<uint32_t>(m_user.size());
    // With a null domain the identity keeps the default domain fields that clearIdentity gave it.
    if (domain != nullptr) {
        m_domain.assign(domain);
        m_identity.domain = m_domain.c_str();
        m_identity.domainLength = static_cast<uint32_t>(m_domain.size());
    }
    m_identity.password = m_password.c_str();
    m_identity.passwordLength = static_cast<uint32_t>(m_password.size());
    m_identity.flags = kAuthIdentityAnsi;

    int64_t expiry = 0;
    const SecurityStatus status = m_table->acquireCredentialsHandle(
        nullptr, m_packages[packageIndex].name, kCredentialsOutbound, nullptr, &m_identity,
        &m_credentials, &expiry);
    // The package keeps what it needs; our copy of the password goes at once.
    secureWipeAndClear(m_password);
    // The wipe invalidates this pointer, so it is cleared as well; user and domain stay until the
    // next clearIdentity.
    m_identity.password = nullptr;
    m_identity.passwordLength = 0;
    if (status == kSecEOk) {
        m_credentialsValid = true;
        return true;
    }
    if (log != nullptr) {
        log->logError("Failed to acquire credentials handle");
        log->logData("username", user);
        log->logData("domain", domain != nullptr ? domain : "NONE");
        if (const char *name = credentialStatusName(status))
            log->logData("status_code", name);
        else
            log->logDataInt("status_code", static_cast<int>(status));
    }
    return false;
}

bool VantrelSSPI::prepareOutboundPackage(int packageIndex, DataBuffer &out,
                                         const DataBuffer *received, bool &done,
                                         bool &authenticated, LogBase *log) {
    check();
    // These presets cover the error paths: unless a status below says otherwise, the exchange is
    // over and the login did not succeed.
    done = true;
    authenticated = false;
    if (packageIndex < 0 || static_cast<uint32_t>(packageIndex) >= m_numPackages) {
        if (log != nullptr) {
            log->logError("VantrelSSPI.prepareOutboundPackage: package index out of range");
            log->logDataInt("packageIndex", packageIndex);
        }
        return false;
    }
    // The package states its largest token in maxToken, which sizes the output area. If it is
    // zero, one byte is still allocated, while the descriptor goes on saying that there is no
    // room.
    const uint32_t areaSize = m_packages[packageIndex].maxToken;
    void *area = vtAlloc(areaSize > 0 ? areaSize : 1);

    SecurityBuffer outToken{areaSize, kSecBufferToken, area};
    SecurityBufferDesc outDesc{kSecBufferVersion, 1, &outToken};
    // The package only reads the input token.
    SecurityBuffer inToken{0, kSecBufferToken, nullptr};
    SecurityBufferDesc inDesc{kSecBufferVersion, 1, &inToken};
    if (received != nullptr) {
        inToken.size = received->getSize();
        inToken.data = const_cast<unsigned char *>(received->getData2());
    }
    uint32_t attributes = 0;
    int64_t expiry = 0;
    // On the first step there is neither a context nor an input token, so both are passed as null
    // and the package creates m_context. Later steps pass m_context as input and output, which
    // continues the same handshake.
    const SecurityStatus status = m_table->initializeSecurityContext(
        m_credentialsValid ? &m_credentials : nullptr, m_contextValid ? &m_context : nullptr,
        nullptr, m_contextRequirements, kNativeDataRepresentation,
        received != nullptr ? &inDesc : nullptr, &m_context, &outDesc, &attributes, &expiry);
    // The attributes the package reported become the requirements of the next step.
    m_contextRequirements = attributes;

    bool handOut = false;
    bool ok = true;
    switch (status) {
    case kSecEOk:
        done = true;
        authenticated = true;
        handOut = true;
        break;
    case kSecIContinueNeeded:
        done = false;
        handOut = true;
        break;
    case kSecICompleteNeeded:
    case kSecICompleteAndContinue:
        if (log != nullptr)
            log->logError(status == kSecICompleteNeeded
                              ? "VantrelSSPI.prepareOutboundPackage: SEC_I_COMPLETE_NEEDED"
                              : "VantrelSSPI.prepareOutboundPackage: SEC_I_COMPLETE_AND_CONTINUE");
        // The token must be completed before it is sent. After that, only SEC_I_COMPLETE_NEEDED
        // ends the exchange; SEC_I_COMPLETE_AND_CONTINUE leaves done false, so another round
        // follows.
        m_table->completeAuthToken(&m_context, &outDesc);
        done = status == kSecICompleteNeeded;
        authenticated = done;
        handOut = true;
        break;
    case kSecELogonDenied:
        if (log != nullptr)
            log->logError("LOGON_DENIED");
        // done is still true and authenticated false from the presets, so authenticate passes this
        // package to sendFinal.
        handOut = true;
        break;
    default:
        // A rejected token ends the step as a failure too: handing back the earlier package
        // would send it to the server a second time.
        if (log != nullptr) {
            if (const char *name = contextStatusName(status)) {
                StringBuffer line("VantrelSSPI.prepareOutboundPackage: ");
                line.append(name);
                log->logError(line.getString());
            } else {
                log->logDataInt("status_code", static_cast<int>(status));
            }
            log->logError("Finished and NOT authenticated");
        }
        out.clear();
        ok = false;
        break;
    }
    if (handOut) {
        // The area goes to out here and is freed only in the other branch, so each path disposes
        // of it once. The size is capped at areaSize, so out never claims more bytes than were
        // allocated.
        out.takeData(area, outToken.size <= areaSize ? outToken.size : areaSize);
        m_contextValid = true;
    } else {
        vtFree(area);
    }
    return ok;
}

// With NTLM the first step yields the NEGOTIATE message, exchangePackage brings back the server's
// CHALLENGE, and the second step turns that into the AUTHENTICATE message with done set, which
// goes out through sendFinal. The loop allows more rounds for packages that need them.
bool VantrelSSPI::authenticate(int packageIndex, const char *domain, const char *user,
                               const char *password, LogBase &log) {
    check();
    if (isEmpty(user) || isEmpty(password))
        return false;
    if (m_exchange == nullptr) {
        log.logError("VantrelSSPI.authenticate: no package exchange object");
        return false;
    }
    if (!acquireAlternateCredentials(packageIndex, domain, user, password, &log)) {
        log.logError("VantrelSSPI.authenticate: cannot acquire alternate credentials");
        return false;
    }
    DataBuffer package;
    DataBuffer received;
    bool done = false;
    bool authenticated = false;
    if (!prepareOutboundPackage(packageIndex, package, nullptr, done, authenticated, &log)) {
        log.logError("VantrelSSPI.authenticate: failed to prepare 1st outbound package");
        return false;
    }
    bool result = false;
    // The package ends the exchange: NTLM reports done with the AUTHENTICATE message and
    // refuses any step after it.
    for (;;) {
        received.clear();
        if (!m_exchange->exchangePackage(received, package, log)) {
            log.logError("VantrelSSPI.authenticate: exchange failed");
            break;
        }
        if (!prepareOutboundPackage(packageIndex, package, &received, done, authenticated, &log)) {
            log.logError("VantrelSSPI.authenticate: failed to prepare next package");
            break;
        }
        if (done) {
            result = m_exchange->sendFinal(package, log);
            break;
        }
    }
    package.freeData();
    received.freeData();
    return result;
}

// Handle and flag are reset after the release, so a second call, such as the destructor's after an
// explicit one, does nothing. The next prepareOutboundPackage then starts a new context.
void VantrelSSPI::deleteContext() {
    check();
    if (m_contextValid && m_table != nullptr)
        m_table->deleteSecurityContext(&m_context);
    m_context = SecurityHandle();
    m_contextValid = false;
}

// Works like deleteContext: once the flag is false, repeated calls are harmless and context steps
// run with a null credentials handle.
void VantrelSSPI::freeCredentials() {
    check();
    if (m_credentialsValid && m_table != nullptr)
        m_table->freeCredentialsHandle(&m_credentials);
    m_credentials = SecurityHandle();
    m_credentialsValid = false;
}

} // namespace vantrel
