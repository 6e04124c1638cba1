// kvctl: the KV device from the shell.
#include "Cli.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace kvctl;

// Prints the whole help text to the given stream: stdout for -h/--help, which then exits with kOk,
// and stderr after a wrong command line.
void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: kvctl [-p PORT] [-t TIMEOUT_MS] [--json] COMMAND [ARGS]\n"
                 "  PORT defaults to $KV_PORT; TIMEOUT_MS (default 500) bounds each half of an answer.\n"
                 "  --json: ident, ls, clock, ports, devices, search and sync print one JSON document;\n"
                 "          errors go to stderr as one JSON object {\"code\", \"message\"}.\n"
                 "commands:\n"
                 "  ports                         list the serial ports\n"
                 "  ident                         print the device's identification\n"
                 "  ls [app|log|system|setup]     list a device folder (default app)\n"
                 "  get DEVICEFILE [LOCAL]        copy a device file here (or to LOCAL)\n"
                 "  put LOCAL [DEVICEFILE]        copy a local file to the device\n"
                 "  sync [--dry-run] FOLDER LOCALDIR\n"
                 "                                fetch the files of a device folder (app, log, system,\n"
                 "                                setup) that LOCALDIR lacks or has in another size or\n"
                 "                                time; --dry-run only lists them\n"
                 "  rm DEVICEFILE...              delete device files\n"
                 "  mv DEVICEFILE NEWNAME         rename a device file\n"
                 "  clock [--set]                 print the device clock, or set it to this PC's\n"
                 "  key --lf|--hf NUMBER HEX      write a key (LF: 1-3, 8 digits; HF: 1-12, 12 digits)\n"
                 "  firmware DEVICEFILE           start a firmware update from a file on the device\n"
                 "  raw CMD [HEX]                 send any command, print the answer in hex\n"
                 "  devices                       list the paired Bluetooth devices\n"
                 "  search [-t MS]                search for Bluetooth devices (default 4000 ms)\n"
                 "  pair NAME [--password]        pair a Bluetooth device; --password asks for its\n"
                 "                                password (classic devices), read without echo\n"
                 "  unpair NAME                   remove a paired Bluetooth device\n"
                 "PORT is a serial port, the name of a paired Bluetooth device, or a device\n"
                 "  server's port: rfc2217://HOST:PORT (Telnet, RFC 2217) or socket://HOST:PORT (raw TCP).\n"
                 "Device files: NAME in the application folder, /Log/NAME, /FW/NAME, /Setup/NAME.\n"
                 "Exit status: 0 done, 1 failed, 2 wrong command line, 130 interrupted (Ctrl-C),\n"
                 "  143 and 129 stopped by SIGTERM and SIGHUP during a copy.\n"
                 "Text from the device is printed with control characters escaped (\\n, \\033).\n");
}

// Both passes over argv use this, so the argument after one of these options is always taken as
// its value. In "-p --json", for example, "--json" is the port and does not switch on JSON.
bool TakesValue(const std::string &option)
{
    return option == "-p" || option == "--port" || option == "-t" || option == "--timeout";
}

// A wrong command line: the message, and the usage text unless the errors are JSON.
int WrongCommandLine(const std::string &message)
{
    // An empty message, as for a missing command in plain mode, leaves only the usage text.
    if (!message.empty())
        Complain(kUsage, message);
    if (!JsonErrors())
        Usage(stderr);
    // Every wrong command line goes through FlushErrors with kUsage, and its answer is the exit
    // status.
    return FlushErrors(kUsage);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    // Only the default: a -p or --port in the option pass below overrides it, because that pass
    // runs afterwards.
    if (const char *env = std::getenv("KV_PORT"))
        o.port = env;
    // The option pass starts here; the --json scan below keeps its own index k, so i is still 1
    // when that pass begins.
    int i = 1;
    // --json anywhere among the options decides how even the first error is written.
    for (int k = 1; k < argc && argv[k][0] == '-'; ++k) {
        const std::string a = argv[k];
        if (a == "--json")
            o.json = true;
        else if (TakesValue(a))
            ++k;
    }
    // Set before the option pass, so its errors (a missing value, a bad -t, an unknown option)
    // already follow the chosen format even when --json comes later, as in "kvctl -x --json ls".
    SetJsonErrors(o.json);
    // Options end at the first argument not starting with '-'. That argument is the command, so
    // "kvctl get -x" hands -x to get.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        // Checked before argv[++i], so a trailing "-p" or "-t" never reads argv[argc].
        if (TakesValue(a) && i + 1 >= argc)
            return WrongCommandLine("option '" + a + "' needs a value");
        if (a == "-p" || a == "--port") {
            o.port = argv[++i];
        } else if (a == "-t" || a == "--timeout") {
            // Only whole numbers from 0 to 600000 are accepted; anything else ends with the usage
            // status.
            const auto t = ParseInteger(argv[++i], 0, 600000);
            if (!t)
                return FlushErrors(Complain(kUsage, "-t takes a time-out in milliseconds (0 to 600000)"));
            o.timeout = int(*t);
        } else if (a == "--json") {
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return kOk;
        } else {
            return WrongCommandLine("unknown option '" + a + "'");
        }
    }
    // With JSON errors the error object needs a message; in plain mode the usage text alone says
    // it.
    if (i >= argc)
        return WrongCommandLine(o.json ? "no command given" : "");
    using Command = int (*)(const Options &, const Args &);
    // Each handler receives the shared options and only the arguments after the command word.
    const std::map<std::string, Command> commands{
        {"ports", CmdPorts}, {"ident", CmdIdent}, {"ls", CmdList},       {"get", CmdGet},
        {"put", CmdPut},     {"rm", CmdRemove},   {"mv", CmdMove},       {"clock", CmdClock},
        {"key", CmdKey},     {"firmware", CmdFirmware}, {"raw", CmdRaw}, {"sync", CmdSync},
        {"devices", CmdDevices}, {"search", CmdSearch}, {"pair", CmdPair}, {"unpair", CmdUnpair},
    };
    const auto cmd = commands.find(argv[i]);
    if (cmd == commands.end())
        return WrongCommandLine(std::string("unknown command '") + argv[i] + "'");
    // The handler's status passes through FlushErrors, as every other exit here does.
    return FlushErrors(cmd->second(o, Args(argv + i + 1, argv + argc)));
}
