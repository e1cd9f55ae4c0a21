#pragma once
#include "foundation/core/RefCountedObject.h"
#include "mime/message/MimeMessage2.h"

namespace vantrel {

// One MIME part tree shared by the Mime component objects that work on it: the object that made
// the tree and every object made for a part inside it. It owns the root part and lives while
// any of them holds a reference; each holder keeps a plain pointer to its own part beside it.
class SharedMime : public RefCountedObject {
public:
    // An empty root part; the count starts at 0.
    SharedMime();
    ~SharedMime() override;

    // The embedded root part, which owns the rest of the tree.
    MimeMessage2 *getRoot() { return &m_root; }

private:
    MimeMessage2 m_root;
};

} // namespace vantrel
