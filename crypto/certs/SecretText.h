#pragma once

namespace vantrel {

class StringBuffer;
class XString;

// Zeroes the bytes of a text that held a secret (a password), then empties it.
void wipeText(StringBuffer &text);
// The same for every form an XString holds.
void wipeXString(XString &text);

} // namespace vantrel
