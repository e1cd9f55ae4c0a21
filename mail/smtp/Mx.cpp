/*
 * Turns an address into the host that takes its mail in one pass: parse the address, cut out the
 * domain, query the MX records, sort them and append the first host to the caller's buffer.
 */
#include "mail/smtp/Mx.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "mime/address/Rfc822Address.h"
#include "platform/net/DnsMx.h"

#include <cstring>
#include <memory>

namespace vantrel {

Mx::Mx() = default;
Mx::~Mx() = default;

bool Mx::lookupMx(const char *emailAddress, StringBuffer &out, LogBase &log, const char *nameServer,
                  uint16_t port) {
    StringBuffer text(emailAddress);
    std::unique_ptr<Rfc822Address> address(Rfc822Address::createFromString(&text));
    // The address parser takes no text without an at sign for an address; such text is
    // reported like a parsed address without one.
    StringBuffer bare(address ? address->getAddressPtr() : text.getString());
    // Text that is empty, or that has an at sign yet does not parse, fails without a log entry;
    // text with no at sign goes on to the error below.
    if (!address && (text.getSize() == 0 || text.containsChar('@')))
        return false;
    const char *at = std::strchr(bare.getString(), '@');
    if (!at) {
        log.logError("Email address not formatted properly");
        log.logData("emailAddress", bare.getString());
        return false;
    }
    // Points into bare, which must therefore outlive the query and the log calls.
    const char *domain = at + 1;
    std::vector<platform::MxRecord> records;
    platform::NameServer server;
    if (nameServer) {
        server.address = nameServer;
        server.port = port;
    }
    platform::MxStatus status = platform::queryMx(domain, records, nameServer ? &server : nullptr);
    if (status == platform::MxStatus::NoData)
        return false;
    if (status != platform::MxStatus::Ok) {
        log.logError("Failed to lookup MX record");
        log.logData("emailAddress", bare.getString());
        log.logData("domain", domain);
        return false;
    }
    if (records.empty())
        return false;
    // With preferences 20 and 10, the host of the 10 record comes to the front and is the one
    // appended.
    platform::sortMxRecords(records);
    if (records.front().exchange.empty()) {
        log.logError("The domain takes no mail: its MX record names no host (null MX)");
        log.logData("domain", domain);
        return false;
    }
    out.append(records.front().exchange);
    return true;
}

} // namespace vantrel
