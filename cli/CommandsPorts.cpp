// kvctl ports: the present serial ports, with their stable names.
#include "Cli.h"
#include "JsonOutput.h"

#include "kvsdk.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kvctl {

// Builds the text that Hint prints for USB devices seen without a driver. Each flag set in flags
// adds its own paragraph, in this order, and no flag gives an empty string, for which Hint prints
// nothing. Every line ends with a line end, because Hint writes the text as it stands.
std::string UnconfiguredAdapterHint(int flags)
{
    std::string hint;
    if (flags & KV_UNCONFIGURED_FTDI)
        hint += "kvctl: a KV USB adapter (0403:E130) is plugged in, but no driver has taken it, so it has no\n"
                "  serial port. Let the FTDI driver take it (as root, until the next boot):\n"
                "    modprobe ftdi_sio && echo 0403 e130 > /sys/bus/usb-serial/drivers/ftdi_sio/new_id\n"
                "  or for good, a udev rule (one line in /etc/udev/rules.d/99-kv-adapter.rules):\n"
                "    ACTION==\"add\", SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", ATTR{idProduct}==\"e130\", "
                "RUN+=\"/bin/sh -c 'modprobe ftdi_sio && echo 0403 e130 > /sys/bus/usb-serial/drivers/ftdi_sio/new_id'\"\n";
    if (flags & KV_UNCONFIGURED_VIRTUAL_COM)
        hint += "kvctl: a KV device (1C40:05AC) is plugged in, but no driver has taken it, so it has no\n"
                "  serial port. Let the CDC ACM driver take it (as root, until the next boot):\n"
                "    modprobe cdc_acm && echo 1c40 05ac > /sys/bus/usb/drivers/cdc_acm/new_id\n";
    return hint;
}

int CmdPorts(const Options &o, const Args &args)
{
    if (!args.empty())
        return Complain(kUsage, "ports takes no arguments");
    // The buffer starts zero-filled. If nothing is written into it, the first entry is already
    // empty, the loop below does not run, and the list counts as empty at the end.
    std::vector<char> list(64 * 1024);
    ListSerialPorts(list.data(), int(list.size()));
    // An adapter without a driver has no port to list: say so and how to fix it.
    Hint(UnconfiguredAdapterHint(DetectUnconfiguredDevices()));
    Json ports = Json::array();
    // The listing is a run of NUL-terminated entries ended by an empty one; strlen + 1 steps over
    // an entry and its terminator.
    for (const char *entry = list.data(); *entry; entry += std::strlen(entry) + 1) {
        char stable[4096];
        const bool hasStable = GetStableSerialName(entry, stable, sizeof stable) > 0;
        if (!o.json) {
            if (hasStable)
                std::printf("%s\t%s\n", entry, stable);
            else
                std::printf("%s\n", entry);
            continue;
        }
        // "/dev/ttyUSB0 [Qel Virtual COM]": the port and the label discovery gave it.
        const std::string text = entry;
        // For "/dev/ttyUSB0 [Box]" (18 bytes), " [" is at 12, so name is the first 12 bytes and
        // label the 3 bytes from 14, without " [" and "]". Without " [", substr(0, npos) keeps the
        // whole entry as name. With " [" but no closing "]", the name is still cut there and label
        // is null.
        const size_t label = text.find(" [");
        Json port = Json::object();
        PutDeviceText(port, "name", text.substr(0, label));
        if (label != std::string::npos && text.back() == ']')
            PutDeviceText(port, "label", text.substr(label + 2, text.size() - label - 3));
        else
            port["label"] = nullptr;
        port["kind"] = "serial";
        if (hasStable)
            PutDeviceText(port, "stable", stable);
        else
            port["stable"] = nullptr;
        ports.push_back(port);
    }
    if (o.json)
        PrintJson(ports);
    else if (list[0] == '\0')
        std::fprintf(stderr, "kvctl: no serial ports found\n");
    return kOk;
}

}  // namespace kvctl
