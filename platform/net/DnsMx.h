// DNS MX records (RFC 1035 section 3.3.9, RFC 5321 section 5.1, RFC 7505) through libresolv.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::platform {

struct MxRecord {
    uint16_t preference = 0;
    // The exchange host name without the final dot; empty for the root name (a null MX).
    std::string exchange;
};

// The outcome of one MX query, the stand-in for the status of DnsQuery_A.
enum class MxStatus {
    Ok,     // an answer was read; it may hold no MX record
    NoName, // the name does not exist (NXDOMAIN)
    NoData, // the name exists but has no record of the type
    Failed, // no usable answer: time-out, refusal, server failure, a malformed message
};

// A name server to ask instead of the system's (resolv.conf): dotted IPv4 address and port.
struct NameServer {
    std::string address;
    uint16_t port = 53;
};

// Walks a DNS answer message: appends every MX record of the answer section, in answer order,
// and skips records of other types. False for a message that does not parse (what was read
// before the fault stays in `out`).
bool parseMxAnswer(const unsigned char *message, int length, std::vector<MxRecord> &out);

// Orders records by preference, lowest first, keeping the answer order between equal ones.
void sortMxRecords(std::vector<MxRecord> &records);

// Queries the MX records (class IN, type 15) of `domain` with res_nquery, on its own resolver
// state, from the system's name servers or from `server` when one is given. `out` receives
// the records in answer order.
MxStatus queryMx(const char *domain, std::vector<MxRecord> &out, const NameServer *server);

} // namespace vantrel::platform
