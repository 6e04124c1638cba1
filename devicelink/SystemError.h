// One place where failing system calls become diagnostics. The texts are kept
// for a debugger or a trace, never shown to the user.
#pragma once

#include <string>

namespace kv {

// Records "WARNING:  <call> Failed with the following error: ..." for the port.
void RecordWarning(const char *call, int error, const std::string &port);

// The last recorded warning of the calling thread.
std::string LastWarning();

// strerror_r into a std::string.
std::string SystemErrorText(int error);

}  // namespace kv
