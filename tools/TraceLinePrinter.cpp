/*
 * Stamps each received trace line with its local arrival time and writes it out. RunTracer waits
 * on the trace socket and on a stop descriptor together, and prints each datagram through
 * FormatTraceLine as it arrives. When a stop comes, it drains what is already queued before
 * returning.
 */
#include "TraceLinePrinter.h"

#include <cerrno>
#include <ctime>

#include <poll.h>

std::string FormatTraceLine(std::chrono::system_clock::time_point when, std::string_view text)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(when);
    // to_time_t may round; take the milliseconds from the same whole second.
    const auto sinceSecond = when - system_clock::from_time_t(seconds);
    long long millis = duration_cast<milliseconds>(sinceSecond).count();
    // The clamp keeps exactly three digits: a negative remainder from a rounded-up second prints
    // as 000.
    if (millis < 0)
        millis = 0;
    if (millis > 999)
        millis = 999;

    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    // The 13 characters of "23:59:59.999 " plus the NUL fit in the 32-byte buffer.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03lld ", local.tm_hour, local.tm_min, local.tm_sec, millis);

    std::string line(stamp);
    line.append(text);
    if (line.back() != '\n')
        line.push_back('\n');
    return line;
}

namespace {

bool Print(std::FILE* out, std::string_view text)
{
    const std::string line = FormatTraceLine(std::chrono::system_clock::now(), text);
    // Flushed per line: a reader behind a pipe sees each line as it comes.
    return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}

}  // namespace

int RunTracer(kvtrace::Receiver& receiver, int stopFd, std::FILE* out)
{
    pollfd fds[2] = {{receiver.Fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    std::string text;
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // Data is handled before the stop, so a line and a stop seen in the same wakeup are both
        // acted on.
        if (fds[0].revents & POLLIN) {
            if (receiver.Receive(text, 0) < 0)
                return 1;
            if (!Print(out, text))
                return 1;
        } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
            return 1;
        }
        // Any event on the stop descriptor, including an error, ends the loop.
        if (fds[1].revents != 0) {
            // Lines sent before the stop still get printed.
            int got = 0;
            while ((got = receiver.Receive(text, 0)) == 1) {
                if (!Print(out, text))
                    return 1;
            }
            return got < 0 ? 1 : 0;
        }
    }
}
