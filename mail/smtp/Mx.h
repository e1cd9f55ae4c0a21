#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class LogBase;
class StringBuffer;

// Finds the mail exchanger of the domain of an e-mail address (RFC 5321 section 5.1).
class Mx : public VantrelObject {
public:
    Mx();
    ~Mx() override;

    // Appends the host of the most preferred MX record (lowest preference, answer order between
    // equal ones) of the address's domain to `out`. False for text without an address, an
    // address without an at sign, a failed look-up, an answer without MX records and a null MX
    // (RFC 7505: the domain takes no mail). `nameServer` (dotted IPv4) and `port` name the
    // server to ask instead of the system's.
    bool lookupMx(const char *emailAddress, StringBuffer &out, LogBase &log,
                  const char *nameServer = nullptr, uint16_t port = 53);
};

} // namespace vantrel
