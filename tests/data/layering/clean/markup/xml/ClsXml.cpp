#include "include/ClsXml.h"
#include "foundation/core/Memory.h"
