#include "platform/File.h"
#include "foundation/core/Memory.h"
