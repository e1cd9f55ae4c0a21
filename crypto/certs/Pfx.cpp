/*
 * Imports a PFX in stages: check the password, import keys and certificates into a temporary
 * store, then copy the certificates to the chosen system store. The file variant loads the bytes
 * and passes them to importPfxBytes. Key containers outlive the temporary store, so their names
 * are collected to allow them to be deleted if the import comes to nothing.
 */
#include "crypto/certs/Pfx.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "platform/certs/PfxImport.h"
#include "platform/crypto/SecureZero.h"

#include <memory>
#include <string>

namespace vantrel {

namespace {

// The UTF-8 password, wiped when it goes.
struct Password {
    std::string text;
    explicit Password(XString &password) : text(password.getUtf8()) {}
    ~Password() { platform::secureWipeAndClear(text); }
};

} // namespace

bool Pfx::importPfxBytes(const DataBuffer &pfx, XString &password, bool machineKeyset,
                         bool localMachineStore, bool exportable, bool userProtected,
                         LogBase &log) {
    if (userProtected) {
        log.logError("User-protected keys are not supported.");
        return false;
    }
    Password pass(password);
    // Checked before the import, so a wrong password gets its own message and no key container has
    // been created yet.
    if (!platform::pfxVerifyPassword(pfx.getData2(), pfx.getSize(), pass.text)) {
        log.logError("Invalid password");
        return false;
    }
    uint32_t flags = machineKeyset ? platform::CRYPT_MACHINE_KEYSET : platform::CRYPT_USER_KEYSET;
    if (exportable)
        flags |= platform::CRYPT_EXPORTABLE;
    // Filled by the import with the names of the key containers, which dropContainers needs to
    // undo it.
    std::vector<std::string> containers;
    platform::CertStorePtr imported =
        platform::pfxImportCertStore(pfx.getData2(), pfx.getSize(), pass.text, flags, &containers);
    if (!imported) {
        log.logData("ErrorInfo", platform::errorText(platform::getLastError()).c_str());
        log.logError("Failed to import PFX.");
        return false;
    }
    CertificateStore temporary(imported);
    // Deletes from the same key set, user or machine, that the import flags chose; a name looked
    // up in the other set would not be the imported key.
    auto dropContainers = [&] {
        for (const std::string &name : containers)
            platform::keyContainerDelete(machineKeyset, name);
    };
    std::unique_ptr<CertificateStore> target(
        localMachineStore ? CertificateStore::openLocalMachineStore(false, log)
                          : CertificateStore::openCurrentUserStore(false, log));
    if (!target) {
        log.logError("Failed to open Local Machine Certificate Store read/write");
        dropContainers();
        return false;
    }
    ExtPtrArray certs;
    temporary.getAllCertificates(certs);
    int added = 0;
    // A certificate that cannot be added does not stop the loop, so the rest still reach the store
    // and the failure shows in the final comparison.
    for (int i = 0; i < certs.getSize(); ++i) {
        if (target->addCertificate(certs.elementAtT<Certificate>(i), log))
            ++added;
        else
            log.logError("Failed to add certificate to local machine store.");
    }
    // Taken before the list is emptied, since the result still needs the count.
    const int listed = certs.getSize();
    certs.removeAllObjects();
    // After a partial import the containers stay, because the certificates already added rely on
    // their keys. With 3 listed and 2 added the call returns false and keeps them; with 3 listed
    // and 0 added it deletes them.
    if (added == 0)
        dropContainers();
    return added == listed;
}

bool Pfx::importPfxFile(const char *path, XString &password, bool machineKeyset,
                        bool localMachineStore, bool exportable, bool userProtected, LogBase &log) {
    if (!path) {
        log.logError("No PFX filename provided.");
        return false;
    }
    DataBuffer bytes;
    if (!bytes.loadFileAnsi(path, &log))
        return false;
    log.logInfo("Loaded the PFX file into memory...");
    return importPfxBytes(bytes, password, machineKeyset, localMachineStore, exportable,
                          userProtected, log);
}

} // namespace vantrel
