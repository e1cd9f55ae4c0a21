#pragma once
#include <span>
#include <string_view>

namespace vantrel {

// The fixed phrase tables of the bounce classifier (BounceCheck), each scanned from its first
// entry to the first match. Texts are UTF-8 and compared as bytes; duplicates are part of the
// tables. In the subject, sender and virus tables a phrase holding '*' is a wildcard pattern
// that must match the whole text, case ignored. A recipient marker may start with a condition
// in square brackets ("[X]Y": the data must contain X; "[[X]Y": Y is also searched only after
// the first X).
struct BouncePhrases {
    static std::span<const std::string_view> subjects();
    static std::span<const std::string_view> senders();
    static std::span<const std::string_view> recipientMarkers();
    static std::span<const std::string_view> cannotReceive();
    static std::span<const std::string_view> autoReplyBodies();
    static std::span<const std::string_view> autoReplySubjects();
    static std::span<const std::string_view> challengeResponse();
    static std::span<const std::string_view> mailboxFull();
    static std::span<const std::string_view> unsubscribe();
    static std::span<const std::string_view> virus();
    static std::span<const std::string_view> noSuchUser();
    static std::span<const std::string_view> delayed();
};

} // namespace vantrel
