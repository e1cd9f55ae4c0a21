// POP3 replies, listings and message data from arbitrary bytes, read through the session
// commands; however the bytes are cut into receives, the results are the same.
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "tests/mail/pop3/ScriptedPopSession.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Every command once on a session over the transcript, and what each gave.
std::string run(bool tls, const std::string &server, size_t segment) {
    test::ScriptedPopSession s(tls, server, segment);
    s.setMaxDataBytes(1 << 20);
    LogNull log;
    std::string out;
    out += s.loginUserPass("user", "pass", log) ? "L" : "l";
    int64_t count = 0;
    int64_t size = 0;
    out += s.getStat64(count, size, log) ? "S" + std::to_string(count) + "/" + std::to_string(size)
                                         : "s";
    ExtIntArray numbers;
    std::vector<int64_t> sizes;
    if (s.getSizes(log, numbers, sizes)) {
        for (size_t i = 0; i < sizes.size(); ++i)
            out += "," + std::to_string(numbers.elementAt(static_cast<int>(i))) + ":" +
                   std::to_string(sizes[i]);
    }
    ExtIntArray uidlNumbers;
    ExtPtrArray uidls;
    if (s.getUidls(log, uidlNumbers, uidls)) {
        for (int i = 0; i < uidls.getSize(); ++i) {
            const auto *uidl = uidls.elementAtT<StringBuffer>(i);
            out += ";" + std::to_string(uidlNumbers.elementAt(i)) + ":" +
                   std::string(uidl->getString(), static_cast<size_t>(uidl->getSize()));
        }
    }
    uidls.removeAllObjects();
    StringBuffer text;
    out += s.fetchTop(1, 5, log, text, nullptr) ? "T" : "t";
    out.append(text.getString(), static_cast<size_t>(text.getSize()));
    out += s.fetchRetr(text, 1, log, nullptr) ? "R" : "r";
    out.append(text.getString(), static_cast<size_t>(text.getSize()));
    DataBuffer message;
    if (!Pop3Reader::unstuff(text.getString(), static_cast<uint32_t>(text.getSize()), message))
        __builtin_trap();
    out += s.deleteMessage(1, log) ? "D" : "d";
    out += s.sendQuit(log) ? "Q" : "q";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the receive size and the transport.
    const size_t segment = 1 + data[0] % 32;
    const bool tls = data[0] & 0x80;
    const std::string server(reinterpret_cast<const char *>(data + 1), size - 1);
    if (run(tls, server, segment) != run(tls, server, server.size() + 1))
        __builtin_trap();
    return 0;
}
