// Sets a folder up as the root of the simulated device's file system.
#pragma once

#include <string>

namespace kvsim {

// Creates the device folders Log, FW and Setup below `root` when they are missing. With
// `demo`, the root is created when missing, and a root that holds no file at all is filled
// with a small sample file system (a few application files, two log files, a firmware file
// FW/Update.cry and two setup files); a root with files is never touched. False with a
// reason in `error` when the root is not a folder or a folder or file cannot be written.
bool PrepareDeviceRoot(const std::string& root, bool demo, std::string& error);

}  // namespace kvsim
