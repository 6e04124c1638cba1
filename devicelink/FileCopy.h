// Helpers of the whole-file copies that tests reach directly.
#pragma once

#include <ctime>
#include <string>

namespace kv {

// t in local time as "%d.%m.%Y %H:%M:%S" (the device's date-time text); empty
// when it cannot be expressed.
std::string DeviceDateTimeText(std::time_t t);

}  // namespace kv
