#pragma once
#include <string>

namespace vantrel::platform {

// The name of the user the process runs as (GetUserNameA): the password database's name of the
// effective user id, else the id in decimal.
std::string userName();

} // namespace vantrel::platform
