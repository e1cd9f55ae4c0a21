#pragma once
#include "foundation/core/Memory.h"
