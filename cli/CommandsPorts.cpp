// kvctl ports: the present serial ports, with their stable names.
#include "Cli.h"

#include "kvsdk.h"

#include <cstdio>
#include <cstring>

namespace kvctl {

int CmdPorts(const Options &, const Args &args)
{
    if (!args.empty())
        return Complain(kUsage, "ports takes no arguments");
    std::vector<char> list(64 * 1024);
    ListSerialPorts(list.data(), int(list.size()));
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
