#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

// One parameter or upload of a prepared request: the value or file data, its name and, for an
// upload, the file name. Texts are UTF-8.
class HttpRequestItem : public VantrelObject {
public:
    HttpRequestItem();
    ~HttpRequestItem() override;
    HttpRequestItem(const HttpRequestItem &) = delete;
    HttpRequestItem &operator=(const HttpRequestItem &) = delete;

    HttpRequestItem *clone() const;

    DataBuffer data;
    StringBuffer name;
    // Kept with the item; the body writers take the type from the file name.
    StringBuffer contentType;
    // Empty for a plain parameter.
    StringBuffer fileName;
};

} // namespace vantrel
