#include "include/markup/ClsXml.h"
#include "foundation/core/Memory.h"
