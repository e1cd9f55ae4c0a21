#pragma once
#include <Vantrel/Export.h>

#include <cstddef>
#include <string>

/// The public classes of the library. Each class has its own header, included as
/// `<Vantrel/Name.h>`.
namespace Vantrel {

/// The text of the public classes' arguments and results: UTF-16 code units, or null.
///
/// Null and empty are different values (a member that fails returns null). Built implicitly
/// from UTF-8 (`const char *`, `std::string`, `const char8_t *`) and from UTF-16; ill-formed
/// UTF-8 becomes U+FFFD. Embedded zero units are kept. A String is an ordinary value: it owns
/// its units and copies and moves freely.
class VANTREL_API String {
public:
    /// The null string.
    String() noexcept = default;
    /// The null string.
    String(std::nullptr_t) noexcept {}
    /// UTF-8 text up to its first zero byte; a null pointer gives the null string.
    String(const char *utf8);
    /// UTF-8 text, zero bytes included; never null.
    String(const std::string &utf8);
    /// UTF-8 text up to its first zero byte; a null pointer gives the null string.
    String(const char8_t *utf8);
    /// UTF-16 code units, copied; never null.
    String(const std::u16string &units);
    /// UTF-16 code units, moved in; never null.
    String(std::u16string &&units) noexcept;
    /// UTF-16 code units up to the first zero unit; a null pointer gives the null string.
    String(const char16_t *units);
    /// `count` code units, zero units included; a null pointer gives the null string.
    String(const char16_t *units, std::size_t count);

    /// True for the null string only.
    bool isNull() const noexcept { return m_null; }
    /// True for the null and for the empty string.
    bool isNullOrEmpty() const noexcept { return m_units.empty(); }
    /// The number of UTF-16 code units; 0 for null.
    std::size_t length() const noexcept { return m_units.size(); }
    /// The code units; empty for null.
    const std::u16string &utf16() const noexcept { return m_units; }
    /// The UTF-8 form; empty for null. An unpaired surrogate becomes U+FFFD.
    std::string utf8() const;

    /// Equal code units; null equals only null.
    bool operator==(const String &other) const = default;

private:
    std::u16string m_units;
    bool m_null = true;
};

} // namespace Vantrel
