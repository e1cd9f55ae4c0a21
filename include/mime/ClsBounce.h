#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/text/XString.h"

namespace vantrel {

class ClsEmail;

// The facade of the public Bounce class: classifies an e-mail with BounceCheck and keeps the
// type, the failed address and the examined text of the last examination. None of its
// methods writes to the log; the temporary e-mail of CheckMime and ExamineEml keeps its own.
class ClsBounce : public ClsBase {
public:
    ClsBounce();
    ~ClsBounce() override;

    // Classifies the e-mail and stores the three results; always true.
    bool CheckEmail(ClsEmail &email);
    // Loads the MIME text (S/MIME unwrapped) into a temporary e-mail and classifies it.
    bool CheckMime(XString &mime);
    // The same for the bytes of an .eml file; false, with the results unchanged, when the file
    // cannot be read.
    bool ExamineEml(XString &path);

    int get_BounceType() const { return m_bounceType; }
    void get_BounceAddr(XString &out) const;
    void get_BounceData(XString &out) const;

private:
    XString m_bounceAddr;
    XString m_bounceData;
    int m_bounceType = 0;
};

} // namespace vantrel
