#pragma once
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace vantrel {

// The names of the general entities that a DOCTYPE's internal subset declares
// ("<!ENTITY name ...>"; parameter entities, "<!ENTITY % name ...>", are not referenced from
// content), so that the parser and the writer can tell a reference to one of them ("&name;")
// from text. The five predefined names are left out: the parser always decodes those.
// Nothing is expanded and no external subset is read.
class XmlEntityNames {
public:
    // Adds the names declared in the text: DOCTYPE markup as the parser keeps it, with any
    // instructions after it. Comments, instructions and quoted literals are passed over, so a
    // declaration quoted inside an entity value or a comment counts for nothing.
    void read(const char *text, size_t length);
    bool empty() const { return m_names.empty(); }
    // Whether the text after an '&' (up to `end`) is a declared name followed by ';'.
    bool referenceAfter(const char *name, const char *end) const;

private:
    std::set<std::string, std::less<>> m_names;
    size_t m_longest = 0;
};

} // namespace vantrel
