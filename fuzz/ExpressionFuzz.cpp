// Filter expressions from arbitrary bytes, evaluated against terms from the same input; the
// trace never changes the result.
#include "foundation/text/StringBuffer.h"
#include "mail/mailman/Expression.h"
#include "mime/email/ExpressionTermSource.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace vantrel;

namespace {

// Terms from "name=value" lines.
class Terms : public ExpressionTermSource {
public:
    explicit Terms(const std::string &lines) {
        size_t at = 0;
        while (at < lines.size()) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos)
                end = lines.size();
            const std::string line = lines.substr(at, end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                m_values[line.substr(0, eq)] = line.substr(eq + 1);
            at = end + 1;
        }
    }
    void getTermValue(const char *name, StringBuffer &out) override {
        const auto it = m_values.find(name);
        if (it != m_values.end())
            out.append(it->second.c_str());
    }

private:
    std::map<std::string, std::string> m_values;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first line is the expression (NUL ends it early, as a C text), the rest the terms.
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t lf = input.find('\n');
    const std::string text = input.substr(0, lf);
    Terms terms(lf == std::string::npos ? std::string() : input.substr(lf + 1));
    StringBuffer trace;
    Expression traced(text.c_str());
    traced.setTrace(true);
    const bool withTrace = traced.evaluate(terms, trace);
    StringBuffer none;
    Expression quiet(text.c_str());
    if (quiet.evaluate(terms, none) != withTrace || none.getSize() != 0)
        __builtin_trap();
    return 0;
}
