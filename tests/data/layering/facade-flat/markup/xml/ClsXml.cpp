#include "include/ClsXml.h"
