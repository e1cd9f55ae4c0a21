// The Email members that take or give the public Mime class.
#include <Vantrel/Email.h>
#include <Vantrel/Mime.h>

#include "binding/runtime/NativeAccess.h"
#include "include/mime/ClsEmail.h"

namespace Vantrel {

std::unique_ptr<Mime> Email::GetMimeObject() {
    return adoptResult<Mime>(m_email->GetMimeObject());
}

bool Email::SetFromMimeObject(Mime *mime) {
    return m_email->SetFromMimeObject(NativeAccess::native(mime));
}

// The native call sets count and returns an array of part pointers; each part gets its own Mime
// wrapper, in array order.
std::vector<std::unique_ptr<Mime>> Email::Decompose() {
    int count = 0;
    vantrel::ClsMime **parts = m_email->Decompose(count);
    std::vector<std::unique_ptr<Mime>> out;
    // A null array stops the loop whatever count holds, giving an empty vector.
    for (int i = 0; parts && i < count; ++i)
        out.push_back(adoptResult<Mime>(parts[i]));
    // Frees just the pointer array, since the parts were adopted above.
    delete[] parts;
    return out;
}

} // namespace Vantrel
