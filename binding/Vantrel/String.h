#pragma once
#include <Vantrel/Export.h>

#include <cstddef>
#include <string>

namespace Vantrel {

// The text of the public classes' arguments and results: UTF-16 code units, or null. Null and
// empty are different values (a member that fails returns null). Built implicitly from UTF-8
// (`const char *`, `std::string`, `const char8_t *`) and from UTF-16; ill-formed UTF-8 becomes
// U+FFFD. Embedded zero units are kept.
class VANTREL_API String {
public:
    // The null string.
    String() noexcept = default;
    String(std::nullptr_t) noexcept {}
    // UTF-8 text; a null pointer gives the null string.
    String(const char *utf8);
    String(const std::string &utf8);
    String(const char8_t *utf8);
    // UTF-16 code units; a null pointer gives the null string.
    String(const std::u16string &units);
    String(std::u16string &&units) noexcept;
    String(const char16_t *units);
    // `count` code units, zero units included.
    String(const char16_t *units, std::size_t count);

    bool isNull() const noexcept { return m_null; }
    // True for the null and for the empty string.
    bool isNullOrEmpty() const noexcept { return m_units.empty(); }
    // The number of UTF-16 code units; 0 for null.
    std::size_t length() const noexcept { return m_units.size(); }
    // The code units; empty for null.
    const std::u16string &utf16() const noexcept { return m_units; }
    // The UTF-8 form; empty for null. An unpaired surrogate becomes U+FFFD.
    std::string utf8() const;

    // Null equals only null.
    bool operator==(const String &other) const = default;

private:
    std::u16string m_units;
    bool m_null = true;
};

} // namespace Vantrel
