#pragma once

// Identity texts fixed when the library is built (CMake cache variables of the same names);
// empty unless the builder gives them.
#ifndef VANTREL_AGENT_INFO_URL
#define VANTREL_AGENT_INFO_URL ""
#endif
#ifndef VANTREL_ROBOT_CONTACT
#define VANTREL_ROBOT_CONTACT ""
#endif
#ifndef VANTREL_ROBOT_INFO_URL
#define VANTREL_ROBOT_INFO_URL ""
#endif
#ifndef VANTREL_LIBRARY_CONTACT
#define VANTREL_LIBRARY_CONTACT ""
#endif
#ifndef VANTREL_LIBRARY_INFO_URL
#define VANTREL_LIBRARY_INFO_URL ""
#endif

namespace vantrel {

// The information page named in the default User-Agent value.
inline constexpr const char *kAgentInfoUrl = VANTREL_AGENT_INFO_URL;
// Contact and information page of the robot and library identities.
inline constexpr const char *kRobotContact = VANTREL_ROBOT_CONTACT;
inline constexpr const char *kRobotInfoUrl = VANTREL_ROBOT_INFO_URL;
inline constexpr const char *kLibraryContact = VANTREL_LIBRARY_CONTACT;
inline constexpr const char *kLibraryInfoUrl = VANTREL_LIBRARY_INFO_URL;

} // namespace vantrel
