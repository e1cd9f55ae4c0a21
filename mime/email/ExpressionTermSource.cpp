/*
 * Gives the base class its defaults: any term yields no text.
 */
#include "mime/email/ExpressionTermSource.h"

namespace vantrel {

ExpressionTermSource::~ExpressionTermSource() = default;

void ExpressionTermSource::getTermValue(const char *, StringBuffer &) {}

} // namespace vantrel
