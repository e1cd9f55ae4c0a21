#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsMessageSet;
}

namespace Vantrel {

/// A set of IMAP message ids: UIDs, or message sequence numbers when HasUids is false. Searches
/// return one, and the bulk fetch and flag operations of Imap take one.
///
/// The ids keep the order in which they were inserted; InsertId adds an id only once. The class
/// has no error log and no member can fail.
class VANTREL_API MessageSet {
public:
    /// An empty set of UIDs.
    MessageSet();
    /// Frees the set.
    ~MessageSet();
    MessageSet(const MessageSet &) = delete;
    MessageSet &operator=(const MessageSet &) = delete;

    /// The number of ids.
    int32_t get_Count();
    /// Whether the ids are UIDs (true) or message sequence numbers (false).
    /// @{
    bool get_HasUids();
    void put_HasUids(bool value);
    /// @}
    /// Whether the id is in the set.
    bool ContainsId(int32_t id);
    /// Adds the id at the end unless it is in the set already.
    void InsertId(int32_t id);
    /// Removes the id; the other ids keep their order.
    void RemoveId(int32_t id);
    /// The id at the index (from 0); 0 when there is none.
    int32_t GetId(int32_t index);
    /// The ids in order, in decimal and separated by commas ("5,3"); empty for an empty set.
    String ToString();

    /// Kept for symmetry with the other classes: it releases nothing, and the object stays
    /// usable until it is destroyed.
    void Dispose();

private:
    friend struct NativeAccess;
    // Adopts a set made by another public class's facade.
    VANTREL_LOCAL explicit MessageSet(vantrel::ClsMessageSet *native);
    VANTREL_LOCAL vantrel::ClsMessageSet *native() const noexcept { return m_set.get(); }

    FacadePtr<vantrel::ClsMessageSet> m_set;
};

} // namespace Vantrel
