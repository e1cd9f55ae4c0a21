// libFuzzer target: HTTP responses through the response reader and the content decoding,
// delivered whole and in pieces of the sizes the first bytes give. However the bytes arrive, the
// verdict, status, fields, body and what is left for the next response must be the same.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "tests/support/ScriptedHttpInput.h"
#include "web/http/HttpResponseHeader.h"
#include "web/httpclient/HttpResponseReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Result {
    bool ok = false;
    bool nothing = false;
    bool invalid = false;
    bool close = false;
    int status = 0;
    std::string fields;
    std::string body;
    std::string rest;

    bool operator==(const Result &o) const {
        return ok == o.ok && nothing == o.nothing && invalid == o.invalid && close == o.close &&
               status == o.status && fields == o.fields && body == o.body && rest == o.rest;
    }
};

Result read(const std::string &wire, const std::vector<size_t> &pieces, bool head, int64_t max,
            vantrel::HttpInput::Fill end) {
    vantrel::test::ScriptedHttpInput in(wire, pieces, end);
    vantrel::HttpResponseHeader header;
    vantrel::DataBuffer body;
    vantrel::LogNull log;
    Result r;
    // Two responses in a row, so that what the first leaves behind is read too.
    for (int i = 0; i < 2; ++i) {
        body.clear();
        const auto outcome =
            vantrel::HttpResponseReader::readResponse(in, head, max, header, body, log);
        r.ok = outcome.ok && vantrel::HttpResponseReader::decodeContent(header, body, max, log);
        r.nothing = outcome.nothingReceived;
        r.invalid = outcome.invalidHeader;
        r.close = outcome.closeConnection;
        r.status = header.getStatusCode();
        vantrel::StringBuffer name, value;
        for (int f = 0; f < header.getNumFields(); ++f) {
            header.getNameAt(f, name);
            header.getValueAt(f, value);
            r.fields += std::string(name.getString()) + ":" + value.getString() + "\n";
        }
        r.body.assign(reinterpret_cast<const char *>(body.getData2()), body.getSize());
        if (!outcome.ok || outcome.closeConnection)
            break;
    }
    r.rest = in.unread();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1u << 20))
        return 0;
    // Byte 0: HEAD request, end kind, body limit; bytes 1-3: the piece sizes.
    const bool head = (data[0] & 1) != 0;
    const auto end =
        (data[0] & 2) ? vantrel::HttpInput::Fill::EndUnclean : vantrel::HttpInput::Fill::End;
    const int64_t max = (data[0] & 4) ? 64 + data[0] : 0;
    const std::vector<size_t> pieces = {static_cast<size_t>(data[1] % 17 + 1),
                                        static_cast<size_t>(data[2] + 1),
                                        static_cast<size_t>(data[3] % 5 + 1)};
    const std::string wire(reinterpret_cast<const char *>(data) + 4, size - 4);
    const Result whole = read(wire, {}, head, max, end);
    const Result split = read(wire, pieces, head, max, end);
    if (!(whole == split))
        std::abort();
    return 0;
}
