#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsBounce;
}

namespace Vantrel {

class Email;

/// Tells bounces and other automatic replies from ordinary mail, and finds the address of the
/// recipient that failed.
///
/// An examination classifies the message by fixed phrase tables of subjects, senders and body
/// texts and keeps three results until the next one: BounceType, BounceAddress and BounceData.
/// The types: 0 not a bounce, 1 hard bounce, 2 mailbox full, 3 the recipient cannot receive the
/// message, 6 auto-reply (the address is the sender's), 7 delivery delayed, 9 unsubscribe
/// notice, 10 virus notice, 11 a bounce of no known kind, 12 challenge-response. Values 4, 5
/// and 8 are never given.
class VANTREL_API Bounce {
public:
    /// No examination yet: type 0, empty texts.
    Bounce();
    /// Frees the object.
    ~Bounce();
    Bounce(const Bounce &) = delete;
    Bounce &operator=(const Bounce &) = delete;

    /// Examines the e-mail; false for a null one.
    bool ExamineEmail(Email *email);
    /// Examines MIME text (S/MIME is unwrapped first).
    bool ExamineMime(const String &mimeText);
    /// Examines an .eml file; false, with the results unchanged, when it cannot be read.
    bool ExamineEml(const String &path);

    /// The type of the last examination; 0 before the first.
    int32_t get_BounceType();
    /// The failed recipient's address (the sender's for an auto-reply); empty when none.
    String get_BounceAddress();
    /// The body text examined; empty when a subject rule decided alone.
    String get_BounceData();

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsBounce *native() const noexcept { return m_bounce.get(); }

    FacadePtr<vantrel::ClsBounce> m_bounce;
};

} // namespace Vantrel
