// The archive facade may reach the XML layer for its listing.
#include "include/markup/ClsXml.h"
