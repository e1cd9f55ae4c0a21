// The stub's one dialog: where to unpack, and the password of an encrypted archive.
#pragma once
#include <string>

namespace vantrel::sfxstub {

struct DialogText {
    std::wstring title;
    std::wstring caption;
    // Shown and edited; `askFolder` false hides the folder (unpacking into a temporary one).
    std::wstring folder;
    bool askFolder = true;
    bool askPassword = false;
    std::wstring password;
};

// Shows the dialog; false when the user cancelled it.
bool runDialog(DialogText &text);

} // namespace vantrel::sfxstub
