// The host executable's location (/proc/self/exe).
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (not of the library that asks); empty on failure.
std::string ExecutablePath();

// The directory of the executable with its trailing '/', and the file name after it.
std::string ExecutableDir();
std::string ExecutableName();

} // namespace platform
