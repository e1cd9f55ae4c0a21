#pragma once
#include "platform/certs/CertStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::platform {

// Import flags (CRYPT_EXPORTABLE, CRYPT_USER_PROTECTED, CRYPT_USER_KEYSET; the machine set is
// CRYPT_MACHINE_KEYSET of CryptProvider.h).
constexpr uint32_t CRYPT_EXPORTABLE = 0x1;
constexpr uint32_t CRYPT_USER_PROTECTED = 0x2;
constexpr uint32_t CRYPT_USER_KEYSET = 0x1000;

// The PFX stand-in (RFC 7292 PKCS #12). Passwords are UTF-8; an empty password also matches
// a file made without one.

// Whether the password opens the PFX: its MAC verifies (a PFX without a MAC: its bags
// decrypt). False for bytes that are no PFX.
bool pfxVerifyPassword(const uint8_t *data, size_t count, const std::string &password);

// Walks every safe bag: each private key goes into a new key container named "{GUID}" of the
// user's set, or the machine's with CRYPT_MACHINE_KEYSET, and the certificate whose public key
// matches gets the key link to it. The certificates land in a new memory store. Null with the
// last error set on failure (kNteBadPassword, kCryptEBadEncode, kNteBadFlags for
// CRYPT_USER_PROTECTED, which this platform cannot honour); containers made before a failure
// are removed. The names of the containers made go to `containers` when given.
CertStorePtr pfxImportCertStore(const uint8_t *data, size_t count, const std::string &password,
                                uint32_t flags, std::vector<std::string> *containers);

} // namespace vantrel::platform
