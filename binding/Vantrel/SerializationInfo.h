#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <utility>
#include <vector>

namespace Vantrel {

/// The named texts an object is serialised into and read back from (Email keeps its MIME text
/// under "mime").
///
/// Names are compared exactly, letter case included. An ordinary value: it copies freely, and
/// the application stores its values however it likes.
class VANTREL_API SerializationInfo {
public:
    /// Holds no value.
    SerializationInfo();
    ~SerializationInfo();
    /// A copy of every value.
    SerializationInfo(const SerializationInfo &other);
    /// Replaces the values by copies of the other's.
    SerializationInfo &operator=(const SerializationInfo &other);

    /// Stores the value under the name, replacing a value stored under it before.
    void AddValue(const String &name, const String &value);
    /// The value stored under the name; null when there is none.
    String GetString(const String &name) const;

private:
    std::vector<std::pair<String, String>> m_values;
};

} // namespace Vantrel
