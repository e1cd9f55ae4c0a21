#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsMailboxes;
}

namespace Vantrel {

/// The mailboxes an IMAP LIST answer named, with the name (decoded from modified UTF-7) and
/// three attributes of each; Imap's ListMailboxes returns one.
///
/// Members take an index from 0 to Count - 1; outside that range a name is null and a flag
/// false. The class has no error log.
class VANTREL_API Mailboxes {
public:
    /// An empty list.
    Mailboxes();
    /// Frees the list.
    ~Mailboxes();
    Mailboxes(const Mailboxes &) = delete;
    Mailboxes &operator=(const Mailboxes &) = delete;

    /// The number of mailboxes.
    int32_t get_Count();
    /// The name of the mailbox at the index; null when there is none.
    String GetName(int32_t index);
    /// Whether the server marked the mailbox as holding new messages (the `\Marked` attribute).
    bool IsMarked(int32_t index);
    /// Whether the mailbox can be selected (no `\Noselect` attribute).
    bool IsSelectable(int32_t index);
    /// Whether the mailbox may have children (no `\Noinferiors` attribute).
    bool HasInferiors(int32_t index);

    /// Kept for symmetry with the other classes: it releases nothing, and the object stays
    /// usable until it is destroyed.
    void Dispose();

private:
    friend struct NativeAccess;
    // Adopts a list filled by another public class's facade.
    VANTREL_LOCAL explicit Mailboxes(vantrel::ClsMailboxes *native);
    VANTREL_LOCAL vantrel::ClsMailboxes *native() const noexcept { return m_boxes.get(); }

    FacadePtr<vantrel::ClsMailboxes> m_boxes;
};

} // namespace Vantrel
