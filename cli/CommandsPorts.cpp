// kvctl ports: the present serial ports, with their stable names.
#include "Cli.h"

#include "kvsdk.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kvctl {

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

int CmdPorts(const Options &, const Args &args)
{
    if (!args.empty())
        return Complain(kUsage, "ports takes no arguments");
    std::vector<char> list(64 * 1024);
    ListSerialPorts(list.data(), int(list.size()));
    // An adapter without a driver has no port to list: say so and how to fix it.
    std::fputs(UnconfiguredAdapterHint(DetectUnconfiguredDevices()).c_str(), stderr);
    if (list[0] == '\0') {
        std::fprintf(stderr, "kvctl: no serial ports found\n");
        return kOk;
    }
    for (const char *entry = list.data(); *entry; entry += std::strlen(entry) + 1) {
        char stable[4096];
        if (GetStableSerialName(entry, stable, sizeof stable) > 0)
            std::printf("%s\t%s\n", entry, stable);
        else
            std::printf("%s\n", entry);
    }
    return kOk;
}

}  // namespace kvctl
