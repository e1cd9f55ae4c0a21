#pragma once
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

// Names a PEM file of certificates and private keys that the TLS client reads instead of the
// user's personal ("MY") certificate store (the tests use it). Null or an empty path goes back
// to the store.
void setPersonalStoreFile(const char *path);

// The personal certificate store as the TLS client sees it: the certificates of the user's MY
// store whose key link names a key container holding their private key, with the other
// certificates of MY and of the CA stores as their possible issuers; or what the file named by
// setPersonalStoreFile holds.
class PersonalStore {
public:
    struct Impl;

    // Opens the store. A missing store, an absent or unreadable file opens an empty store;
    // opening never fails.
    static std::unique_ptr<PersonalStore> open();
    ~PersonalStore();
    PersonalStore(const PersonalStore &) = delete;
    PersonalStore &operator=(const PersonalStore &) = delete;

    // Number of certificates with a private key.
    int count() const;
    // The next certificate after `after` (-1 to begin) that allows client authentication and
    // whose chain through the store's certificates holds a certificate issued by one of
    // `issuers` (DER-encoded names; an empty list accepts any issuer). -1 when none is left.
    int findClientChain(const std::vector<std::string> &issuers, int after) const;
    // The subject of certificate `index` on one line.
    std::string subject(int index) const;

    const Impl &impl() const { return *m_impl; }

private:
    explicit PersonalStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace vantrel::platform
