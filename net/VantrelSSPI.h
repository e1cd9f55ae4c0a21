#pragma once
#include "net/Ntlm.h"

#include <cstdint>
#include <string>

namespace vantrel {

class DataBuffer;
class LogBase;
class PackageExchange;

// The client side of an integrated (NTLM) login: it runs the security package's context steps
// and leaves carrying each package to the protocol connection through PackageExchange. One
// object serves one login; credentials and context are released by the destructor. The
// password is wiped as soon as the package has taken its hash, and is never logged.
class VantrelSSPI {
public:
    static constexpr uint8_t kCheckByte = 0x5C;

    // Takes the package table and enumerates the packages; a failure leaves no packages, so
    // every later call fails on the index checks.
    VantrelSSPI();
    virtual ~VantrelSSPI();
    VantrelSSPI(const VantrelSSPI &) = delete;
    VantrelSSPI &operator=(const VantrelSSPI &) = delete;

    // The connection that carries the packages (lent, not owned).
    void setPackageExchange(PackageExchange *exchange);
    // The first package whose name equals `name` ignoring ASCII case; -1 when none does.
    int findPackageIndex(const char *name) const;

    // Credentials for explicit user data (the domain may be null). A null log keeps quiet.
    bool acquireAlternateCredentials(int packageIndex, const char *domain, const char *user,
                                     const char *password, LogBase *log);
    // One context step, with the server's last package as input when there is one. `out`
    // receives the package to send. A token the package rejects fails the step (nothing is
    // handed out), so the previous package is never sent again.
    bool prepareOutboundPackage(int packageIndex, DataBuffer &out, const DataBuffer *received,
                                bool &done, bool &authenticated, LogBase *log);
    // The whole login over the package exchange; the server's answer to the final package
    // decides the result. A null or empty user or password fails without a message.
    bool authenticate(int packageIndex, const char *domain, const char *user, const char *password,
                      LogBase &log);

    // Release the context or the credentials when valid.
    void deleteContext();
    void freeCredentials();

private:
    void check() const;
    void enumeratePackages();
    // Wipes and drops the copies of the identity's texts.
    void clearIdentity();

    uint8_t m_magic = kCheckByte;
    sspi::SecurityPackageInfo *m_packages = nullptr;
    uint32_t m_numPackages = 0;
    sspi::AuthIdentity m_identity;
    std::string m_user;
    std::string m_domain;
    std::string m_password;
    sspi::SecurityHandle m_credentials;
    bool m_credentialsValid = false;
    sspi::SecurityHandle m_context;
    bool m_contextValid = false;
    PackageExchange *m_exchange = nullptr;
    uint32_t m_contextRequirements = sspi::kIscReqReplayDetect;
    const sspi::SecurityFunctionTable *m_table = nullptr;
};

} // namespace vantrel
