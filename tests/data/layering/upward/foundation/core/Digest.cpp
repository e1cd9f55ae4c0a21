#include "crypto/Sha2.h"
