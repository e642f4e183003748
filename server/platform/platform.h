// The few calls that differ between Windows and everything else.
#pragma once

#include <string>

#include "common/status.h"

namespace platform {

// The value of an environment variable, empty when unset.
std::string GetEnv(const char* name);
// The user's home directory (USERPROFILE on Windows, HOME or the password database elsewhere).
common::Result<std::string> HomeDir();
// The platform's path separator, as a one-character text.
const char* PathSeparator();
// Starts the desktop's URL opener on url and does not wait for it: rundll32
// url.dll,FileProtocolHandler on Windows, xdg-open elsewhere. Fails only when the process
// cannot be started.
common::Status OpenBrowser(const std::string& url);

}  // namespace platform
