#include "StringBuffer.h"
