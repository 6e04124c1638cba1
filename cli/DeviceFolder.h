// Device folders and their listings as kvctl reads them.
#pragma once

#include "JsonOutput.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kvctl {

// The folder's path on the device for app, log, system or setup; nothing for any other word.
std::optional<std::string> DeviceFolderPath(const std::string &word);
// "the application folder", "/Log", ... for messages.
std::string DeviceFolderTitle(const std::string &path);
// The device name of a file in a folder ("a.txt", "/Log/l.log").
std::string DeviceFilePath(const std::string &folder, const std::string &name);

// One entry of a listing, "name;size;dd.mm.yyyy;hh:mm:ss". size and time are
// missing when the device's text for them is malformed.
struct DeviceEntry {
    std::string text;  // the whole entry as the device sent it
    std::string name;
    std::optional<uint64_t> size;
    std::string date;  // "dd.mm.yyyy"
    std::string time;  // "hh:mm:ss"
    std::optional<std::time_t> modified;  // date and time read as this PC's local time
    // "2026-03-14T09:26:53" (the device's time has no zone), or "" when malformed.
    std::string IsoModified() const;
};

DeviceEntry ParseDeviceEntry(const std::string &text);

// {"name": ..., "size": ..., "modified": ...} with nulls for what is malformed.
Json EntryJson(const DeviceEntry &entry);

// Lists the folder. Fails (false) when the device refuses or stops answering,
// or never ends its listing; the link's last error then says why (or, for the
// endless listing, endless is set).
bool ReadDeviceFolder(int handle, const std::string &path, std::vector<DeviceEntry> &entries, bool &endless);

}  // namespace kvctl
