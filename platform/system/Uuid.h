#pragma once

namespace vantrel::platform {

// A fresh random (version 4) UUID as its 36-character text: lower-case hexadecimal in groups of
// 8, 4, 4, 4 and 12 joined by '-', zero-terminated in `out`. Stands in for UuidCreate and
// UuidToStringA.
void newUuidText(char out[37]);

} // namespace vantrel::platform
