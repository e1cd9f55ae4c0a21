/*
 * Keeps name and value strings in a list that is searched from the front. AddValue replaces the
 * value of a name already there, so names stay unique and keep their first position.
 */
#include <Vantrel/SerializationInfo.h>

namespace Vantrel {

SerializationInfo::SerializationInfo() = default;

SerializationInfo::~SerializationInfo() = default;

SerializationInfo::SerializationInfo(const SerializationInfo &other) = default;

SerializationInfo &SerializationInfo::operator=(const SerializationInfo &other) = default;

void SerializationInfo::AddValue(const String &name, const String &value) {
    for (auto &entry : m_values)
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    m_values.emplace_back(name, value);
}

String SerializationInfo::GetString(const String &name) const {
    for (const auto &entry : m_values)
        if (entry.first == name)
            return entry.second;
    // An unknown name gives a default String, not an exception.
    return String();
}

} // namespace Vantrel
