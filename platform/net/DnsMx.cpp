/*
 * Asks a resolver for a domain's mail exchangers and turns the raw answer into records. queryMx
 * sets up a private resolver state, sends the query and hands the received bytes to parseMxAnswer,
 * which appends to the caller's vector without clearing it. Sorting is a separate step: a caller
 * that wants preference order runs sortMxRecords afterwards.
 */
#include "platform/net/DnsMx.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

namespace vantrel::platform {

bool parseMxAnswer(const unsigned char *message, int length, std::vector<MxRecord> &out) {
    if (!message || length <= 0)
        return false;
    ns_msg handle;
    if (ns_initparse(message, length, &handle) != 0)
        return false;
    int count = ns_msg_count(handle, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&handle, ns_s_an, i, &rr) != 0)
            return false;
        if (ns_rr_type(rr) != ns_t_mx || ns_rr_class(rr) != ns_c_in)
            continue;
        const unsigned char *rdata = ns_rr_rdata(rr);
        int rdlen = ns_rr_rdlen(rr);
        // Two bytes of preference and at least one byte of name; the root name alone takes that
        // single byte.
        if (rdlen < 3)
            return false;
        MxRecord record;
        // The preference is big-endian on the wire: bytes 0 and 10 give 10.
        record.preference = static_cast<uint16_t>((rdata[0] << 8) | rdata[1]);
        char name[NS_MAXDNAME];
        // The exchange may be compressed against any part of the message, so it is expanded
        // against the whole message, but must start and end inside the record's data.
        int used = dn_expand(ns_msg_base(handle), ns_msg_end(handle), rdata + 2, name, sizeof name);
        // dn_expand returns the bytes used at the record itself, not the expanded length, so a
        // compressed name counts only up to its pointer; -1 marks a malformed name.
        if (used < 1 || used > rdlen - 2)
            return false;
        record.exchange = name;
        if (record.exchange == ".")
            record.exchange.clear();
        out.push_back(std::move(record));
    }
    return true;
}

void sortMxRecords(std::vector<MxRecord> &records) {
    // Preferences 20, 10, 10 for hosts a, b, c come out as b, c, a.
    std::stable_sort(records.begin(), records.end(), [](const MxRecord &a, const MxRecord &b) {
        return a.preference < b.preference;
    });
}

MxStatus queryMx(const char *domain, std::vector<MxRecord> &out, const NameServer *server) {
    if (!domain || !*domain)
        return MxStatus::Failed;
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0)
        return MxStatus::Failed;
    if (server) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(server->port);
        if (inet_pton(AF_INET, server->address.c_str(), &sa.sin_addr) != 1) {
            res_nclose(&state);
            return MxStatus::Failed;
        }
        // res_ninit has already loaded the system's servers; overwriting the first entry and
        // setting the count to one makes this the one asked.
        state.nsaddr_list[0] = sa;
        state.nscount = 1;
    }
    // The largest answer a TCP retry can bring.
    std::vector<unsigned char> answer(65536);
    int n = res_nquery(&state, domain, ns_c_in, ns_t_mx, answer.data(),
                       static_cast<int>(answer.size()));
    MxStatus status = MxStatus::Ok;
    if (n < 0) {
        switch (state.res_h_errno) {
        case HOST_NOT_FOUND:
            status = MxStatus::NoName;
            break;
        case NO_DATA:
            status = MxStatus::NoData;
            break;
        default:
            status = MxStatus::Failed;
            break;
        }
    } else if (!parseMxAnswer(answer.data(), std::min(n, static_cast<int>(answer.size())), out)) {
        status = MxStatus::Failed;
    }
    // The state is closed on each path after a successful res_ninit, since it can hold open
    // sockets and memory.
    res_nclose(&state);
    return status;
}

} // namespace vantrel::platform
