#pragma once

namespace vantrel {

class DataBuffer;
class StringBuffer;
class XString;

// Zeroes the whole block of a text that held a secret (a password), then empties it.
void wipeText(StringBuffer &text);
// Zeroes the whole block of a buffer that held a secret (a key, an IV), then empties it.
void wipeData(DataBuffer &buffer);
// The same for every form an XString holds.
void wipeXString(XString &text);

} // namespace vantrel
