// kvctl commands on device files: ls, get, put, rm, mv.
#include "Cli.h"
#include "DeviceFolder.h"
#include "JsonOutput.h"
#include "Transfer.h"

#include "kvsdk.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kvctl {

namespace {

// A line of the listing: size, date, time, name. Every field is the device's
// text: escaped, so that a name can neither drive the terminal nor forge a
// line of its own.
void PrintEntry(const DeviceEntry &entry)
{
    // An entry with both a size and a date prints in columns; any other entry prints as the raw
    // text line the device sent.
    if (entry.size && !entry.date.empty()) {
        std::printf("%10llu  %s %s  %s\n", (unsigned long long)*entry.size, entry.date.c_str(), entry.time.c_str(),
                    EscapeDeviceText(entry.name).c_str());
    } else {
        std::printf("%s\n", EscapeDeviceText(entry.text).c_str());
    }
}

// The size of a device file from its folder's listing; 0 when not found.
uint64_t DeviceFileSize(int handle, const std::string &deviceName)
{
    // The folder is everything before the last slash: "/Log/a.txt" gives "/Log" and "a.txt", and a
    // plain "a.txt" gives the empty folder.
    const size_t slash = deviceName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : deviceName.substr(0, slash);
    const std::string name = DeviceBaseName(deviceName);
    std::vector<DeviceEntry> entries;
    bool endless = false;
    // The result is not checked: after a failed or endless listing only the entries that came are
    // searched, and 0 is the progress bar's unknown total.
    ReadDeviceFolder(handle, folder, entries, endless);
    for (const DeviceEntry &e : entries)
        if (e.name == name && e.size)
            return *e.size;
    return 0;
}

}  // namespace

int CmdList(const Options &o, const Args &args)
{
    const auto path = DeviceFolderPath(args.empty() ? "app" : args[0]);
    // DeviceFolderPath answers nothing for a folder name it does not know, and that is a usage
    // error too.
    if (args.size() > 1 || !path)
        return Complain(kUsage, "usage: kvctl ls [app|log|system|setup]");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    std::vector<DeviceEntry> entries;
    bool endless = false;
    const bool read = ReadDeviceFolder(link.handle(), *path, entries, endless);
    // JSON prints only after a complete read, so a broken listing yields no document, just the
    // error.
    if (o.json) {
        if (read) {
            Json list = Json::array();
            for (const DeviceEntry &e : entries)
                list.push_back(EntryJson(e));
            PrintJson(list);
        }
    } else {
        // What did come is shown even when the listing broke off.
        for (const DeviceEntry &e : entries)
            PrintEntry(e);
    }
    // A listing that never ended is reported ahead of a failed read, with its own message.
    if (endless)
        return Complain(kFailed, "the device does not end its listing of " + DeviceFolderTitle(*path));
    if (!read)
        return link.Fail("list " + DeviceFolderTitle(*path));
    return kOk;
}

int CmdGet(const Options &o, const Args &args)
{
    if (args.empty() || args.size() > 2)
        return Complain(kUsage, "usage: kvctl get DEVICEFILE [LOCAL]");
    const std::string &deviceName = args[0];
    // The local name is the device file's own name, in the target folder only.
    const std::string base = DeviceBaseName(deviceName);
    // Rejecting ".." and names whose last component is empty (a trailing slash) or "." keeps the
    // copy inside the target folder.
    if (HasParentComponent(deviceName) || base.empty() || base == ".")
        return Complain(kUsage, "get: '" + EscapeDeviceText(deviceName) + "' is no device file name");
    std::string localPath = base;
    if (args.size() == 2) {
        std::error_code ec;
        // An existing folder gets the file under the device file's own name; any other second
        // argument is the local path itself. The error code keeps is_directory from throwing, so a
        // failed check means a file path.
        localPath = fs::is_directory(args[1], ec) ? (fs::path(args[1]) / base).string() : args[1];
    }

    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    const bool shown = ShowProgress(o);
    // Only a visible bar pays for the extra folder listing that finds the file's size.
    ProgressBar bar(shown, EscapeDeviceText(base), shown ? DeviceFileSize(link.handle(), deviceName) : 0);
    InterruptGuard guard;
    KVCopyOutcome outcome {};
    // The result is not used; ReportCopy finds the exit status in the outcome the copy fills in.
    CopyFileFromDeviceEx(link.handle(), deviceName.c_str(), localPath.c_str(), ProgressBar::Callback, &bar, &outcome);
    bar.Finish();
    return ReportCopy(link, Direction::FromDevice, deviceName, localPath, outcome);
}

int CmdPut(const Options &o, const Args &args)
{
    if (args.empty() || args.size() > 2)
        return Complain(kUsage, "usage: kvctl put LOCAL [DEVICEFILE]");
    const std::string &localPath = args[0];
    const std::string base = fs::path(localPath).filename().string();
    std::string deviceName = args.size() == 2 ? args[1] : base;
    // "/Log/" names a folder: the file keeps its name there.
    if (!deviceName.empty() && deviceName.back() == '/')
        deviceName += base;
    // A local path with no file name, such as "dir/", leaves the device name empty or ending in
    // '/', which is refused.
    if (deviceName.empty() || DeviceBaseName(deviceName).empty())
        return Complain(kUsage, "put: no device file name for '" + EscapeDeviceText(localPath) + "'");
    struct stat st {};
    // A file that stat cannot read gives a total of 0; the copy then reports the failure itself.
    const uint64_t total = ::stat(localPath.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;

    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    ProgressBar bar(ShowProgress(o), EscapeDeviceText(DeviceBaseName(deviceName)), total);
    InterruptGuard guard;
    KVCopyOutcome outcome {};
    CopyFileToDeviceEx(link.handle(), localPath.c_str(), deviceName.c_str(), ProgressBar::Callback, &bar, &outcome);
    bar.Finish();
    return ReportCopy(link, Direction::ToDevice, deviceName, localPath, outcome);
}

int CmdRemove(const Options &o, const Args &args)
{
    if (args.empty())
        return Complain(kUsage, "usage: kvctl rm DEVICEFILE...");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    int status = kOk;
    // A failed delete does not stop the others; each failure is reported, and any failure makes
    // the status kFailed.
    for (const std::string &name : args)
        if (DeleteDeviceFile(link.handle(), name.c_str()) < 0)
            status = link.Fail("delete " + EscapeDeviceText(name));
    return status;
}

int CmdMove(const Options &o, const Args &args)
{
    if (args.size() != 2)
        return Complain(kUsage, "usage: kvctl mv DEVICEFILE NEWNAME");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    if (RenameDeviceFile(link.handle(), args[0].c_str(), args[1].c_str()) < 0)
        return link.Fail("rename " + EscapeDeviceText(args[0]) + " to " + EscapeDeviceText(args[1]));
    return kOk;
}

}  // namespace kvctl
