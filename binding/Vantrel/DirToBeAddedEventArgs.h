#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnDirToBeAdded: a directory about to be added to the archive.
/// Setting Exclude leaves it out.
class VANTREL_API DirToBeAddedEventArgs : public EventArgs {
public:
    /// The directory's path, Exclude false.
    explicit DirToBeAddedEventArgs(const String &dirName);
    /// Destroys the arguments.
    ~DirToBeAddedEventArgs() override;

    /// The directory's full path.
    String get_DirName() const;
    /// Whether the directory is left out; false until a handler sets it.
    /// @{
    bool get_Exclude() const;
    void put_Exclude(bool exclude);
    /// @}

private:
    String m_dirName;
    bool m_exclude = false;
};

} // namespace Vantrel
