/*
 * Turns a device's folder listing into parsed entries. ReadDeviceFolder opens a folder by its
 * path, reads entries until the device sends an empty one, and hands each entry to
 * ParseDeviceEntry. Parsing splits "name;size;dd.mm.yyyy;hh:mm:ss" at the semicolons and checks
 * size, date and time separately, so a malformed part leaves only that part unset and does not
 * reject the entry. The command's folder words also map to device paths here, with the application
 * folder as the empty path.
 */
#include "DeviceFolder.h"

#include "JsonOutput.h"

#include "kvsdk.h"

#include <cstdio>
#include <map>

namespace kvctl {

namespace {

// Entries hold under 100 bytes.
constexpr int kEntrySize = 100;
// A device that never ends its listing must not keep kvctl busy for ever.
constexpr int kMaxEntries = 100000;

// Always gives at least one field: "a;;b" gives "a", "" and "b", and a trailing ';' gives an empty
// last field.
std::vector<std::string> SplitFields(const std::string &entry)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = entry.find(';', start);
        fields.push_back(entry.substr(start, semi - start));
        if (semi == std::string::npos)
            return fields;
        start = semi + 1;
    }
}

// Digits at the given places, separators at the others: "dd.mm.yyyy" is "99.99.9999".
bool Matches(const std::string &text, const char *shape)
{
    size_t i = 0;
    for (; shape[i]; ++i) {
        if (i >= text.size())
            return false;
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '9' ? !digit : text[i] != shape[i])
            return false;
    }
    // Text longer than the shape fails too, so "09:26:530" does not pass as "99:99:99".
    return i == text.size();
}

// Only called on text that Matches has checked, so the substring is all digits and stoi cannot
// fail.
int Number(const std::string &text, size_t at, size_t digits)
{
    return std::stoi(text.substr(at, digits));
}

}  // namespace

std::optional<std::string> DeviceFolderPath(const std::string &word)
{
    static const std::map<std::string, std::string> folders = {
        {"app", ""}, {"log", "/Log"}, {"system", "/FW"}, {"setup", "/Setup"},
    };
    const auto it = folders.find(word);
    if (it == folders.end())
        return std::nullopt;
    return it->second;
}

std::string DeviceFolderTitle(const std::string &path)
{
    return path.empty() ? "the application folder" : path;
}

std::string DeviceFilePath(const std::string &folder, const std::string &name)
{
    return folder.empty() ? name : folder + "/" + name;
}

DeviceEntry ParseDeviceEntry(const std::string &text)
{
    DeviceEntry entry;
    entry.text = text;
    const std::vector<std::string> fields = SplitFields(text);
    if (fields.size() != 4) {
        entry.name = text;
        return entry;
    }
    entry.name = fields[0];
    // At most 19 digits keeps stoull in range: the largest such value, 9999999999999999999, is
    // below 18446744073709551615.
    if (!fields[1].empty() && fields[1].size() <= 19 &&
        fields[1].find_first_not_of("0123456789") == std::string::npos)
        entry.size = std::stoull(fields[1]);
    if (!Matches(fields[2], "99.99.9999") || !Matches(fields[3], "99:99:99"))
        return entry;
    entry.date = fields[2];
    entry.time = fields[3];
    std::tm tm {};
    tm.tm_mday = Number(entry.date, 0, 2);
    tm.tm_mon = Number(entry.date, 3, 2) - 1;
    tm.tm_year = Number(entry.date, 6, 4) - 1900;
    tm.tm_hour = Number(entry.time, 0, 2);
    tm.tm_min = Number(entry.time, 3, 2);
    tm.tm_sec = Number(entry.time, 6, 2);
    tm.tm_isdst = -1;
    // Kept before mktime, which normalizes tm in place, so the code can see whether it moved the
    // day or month.
    const int day = tm.tm_mday, month = tm.tm_mon;
    // mktime would roll an hour of 24 or a minute of 60 into the next unit instead of failing, so
    // these values are refused first; a second of 60 is refused too.
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
        entry.date.clear();
        entry.time.clear();
        return entry;
    }
    const std::time_t t = std::mktime(&tm);
    // mktime moves 31.02. into March: such a day does not exist.
    if (t == std::time_t(-1) || tm.tm_mday != day || tm.tm_mon != month) {
        entry.date.clear();
        entry.time.clear();
        return entry;
    }
    entry.modified = t;
    return entry;
}

std::string DeviceEntry::IsoModified() const
{
    if (date.empty())
        return {};
    return date.substr(6, 4) + "-" + date.substr(3, 2) + "-" + date.substr(0, 2) + "T" + time;
}

Json EntryJson(const DeviceEntry &entry)
{
    Json item = Json::object();
    PutDeviceText(item, "name", entry.name);
    item["size"] = entry.size ? Json(*entry.size) : Json(nullptr);
    item["modified"] = entry.date.empty() ? Json(nullptr) : Json(entry.IsoModified());
    return item;
}

// Entries read before a failure stay in entries. A read of n bytes takes exactly n bytes of the
// buffer and needs no terminator. After kMaxEntries reads without an empty entry, endless is set.
bool ReadDeviceFolder(int handle, const std::string &path, std::vector<DeviceEntry> &entries, bool &endless)
{
    entries.clear();
    endless = false;
    if (OpenDeviceDirectory(handle, path.c_str()) < 0)
        return false;
    char entry[kEntrySize];
    for (int i = 0; i < kMaxEntries; ++i) {
        const int n = ReadDeviceDirectoryEntry(handle, entry, sizeof entry);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        entries.push_back(ParseDeviceEntry(std::string(entry, size_t(n))));
    }
    endless = true;
    return false;
}

}  // namespace kvctl
