#include "SystemError.h"

#include <cstring>

namespace kv {

namespace {
thread_local std::string t_lastWarning;
}

std::string SystemErrorText(int error)
{
    char buf[256];
    // GNU strerror_r returns the text, which need not be in buf.
    return ::strerror_r(error, buf, sizeof buf);
}

void RecordWarning(const char *call, int error, const std::string &port)
{
    t_lastWarning = std::string("WARNING:  ") + call + " Failed with the following error: \n" +
                    SystemErrorText(error) + "\nPort: " + port + "\n";
}

std::string LastWarning()
{
    return t_lastWarning;
}

}  // namespace kv
