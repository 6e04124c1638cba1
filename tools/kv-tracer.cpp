// kv-tracer: prints the diagnostic lines that the KV programs send, each
// with the local time of its arrival.
#include "TraceLinePrinter.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: kv-tracer [--socket PATH]\n"
                 "Prints the trace lines of the KV programs until Ctrl+C.\n"
                 "The socket is $%s when set, else %s for this session.\n",
                 kvtrace::kSocketPathVariable, kvtrace::SocketPath().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            Usage(stdout);
            return 0;
        }
        if (argument == "--socket" && i + 1 < argc) {
            path = argv[++i];
            continue;
        }
        Usage(stderr);
        return 2;
    }

    // The signals arrive through a descriptor, so the receive loop ends
    // between two lines and the socket is removed on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        std::perror("kv-tracer: sigprocmask");
        return 1;
    }
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("kv-tracer: signalfd");
        return 1;
    }
    // A closed stdout shows up as a failed write, not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    kvtrace::Receiver receiver;
    std::string error;
    if (!receiver.Open(path, &error)) {
        std::fprintf(stderr, "kv-tracer: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "kv-tracer: listening on %s\n", receiver.Path().c_str());

    const int result = RunTracer(receiver, stopFd, stdout);
    receiver.Close();
    ::close(stopFd);
    return result;
}
