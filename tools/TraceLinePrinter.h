// kv-tracer's work, apart from its command line: time-stamping and printing
// the lines that arrive on the trace socket.
#ifndef KV_TOOLS_TRACELINEPRINTER_H
#define KV_TOOLS_TRACELINEPRINTER_H

#include "TraceChannel.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

// "HH:MM:SS.mmm " (local time) + text, with a line feed added when the text
// does not end with one.
std::string FormatTraceLine(std::chrono::system_clock::time_point when, std::string_view text);

// Prints every datagram that reaches receiver to out until stopFd (a
// signalfd, an eventfd, a pipe) becomes readable; then prints what is
// already queued and returns 0. Returns 1 when writing to out fails (for
// example a closed pipe) or the socket fails.
int RunTracer(kvtrace::Receiver& receiver, int stopFd, std::FILE* out);

#endif
