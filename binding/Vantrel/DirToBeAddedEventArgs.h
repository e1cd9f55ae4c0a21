#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

// A directory about to be added to the archive. Setting Exclude leaves it out.
class VANTREL_API DirToBeAddedEventArgs : public EventArgs {
public:
    explicit DirToBeAddedEventArgs(const String &dirName);
    ~DirToBeAddedEventArgs() override;

    String get_DirName() const;
    bool get_Exclude() const;
    void put_Exclude(bool exclude);

private:
    String m_dirName;
    bool m_exclude = false;
};

} // namespace Vantrel
