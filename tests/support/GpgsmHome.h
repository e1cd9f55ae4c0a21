#pragma once
// A GNUPGHOME of its own for the tests that check S/MIME with gpgsm (header-only).
#include "tests/support/Pkcs7Fixtures.h"

#include <string>

namespace vantrel::test {

// A GNUPGHOME under `dir` that trusts the PKCS#7 test root and checks no CRLs; its agent is
// ended with it.
class GpgsmHome {
public:
    explicit GpgsmHome(const TempDir &dir)
        : m_home(dir.file("gnupg")), m_env("GNUPGHOME", m_home.c_str()) {
        runCommand({"mkdir", "-m", "700", m_home});
        writeFileBytes(m_home + "/gpgsm.conf", "disable-crl-checks\n");
        runCommand({"gpgsm", "--batch", "--import", pkcs7Path("root.pem"), pkcs7Path("inter.pem")});
        const CommandResult listed = runCommand({"gpgsm", "--with-colons", "--list-keys"});
        // The first fingerprint listed is the root's, which signs itself.
        const size_t at = listed.output.find("\nfpr:");
        std::string fingerprint;
        if (at != std::string::npos) {
            const size_t start = listed.output.find_first_not_of(':', at + 5);
            fingerprint = listed.output.substr(start, 40);
        }
        writeFileBytes(m_home + "/trustlist.txt", fingerprint + " S relax\n");
    }
    ~GpgsmHome() { runCommand({"gpgconf", "--kill", "gpg-agent"}); }
    GpgsmHome(const GpgsmHome &) = delete;
    GpgsmHome &operator=(const GpgsmHome &) = delete;

private:
    std::string m_home;
    EnvGuard m_env;
};

} // namespace vantrel::test
