/*
 * Gives each request item an independent deep copy through clone(); a new member must be added
 * there or copies lose it.
 */
#include "web/http/HttpRequestItem.h"

namespace vantrel {

HttpRequestItem::HttpRequestItem() = default;
HttpRequestItem::~HttpRequestItem() = default;

HttpRequestItem *HttpRequestItem::clone() const {
    auto *copy = new HttpRequestItem();
    copy->data.append(data);
    copy->name.setSb(name);
    copy->contentType.setSb(contentType);
    copy->fileName.setSb(fileName);
    return copy;
}

} // namespace vantrel
