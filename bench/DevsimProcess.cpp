/*
 * Runs a given program as a child process with its standard input and output on pipes, and takes
 * the first line it prints as its pseudo-terminal path. The constructor blocks until that line
 * arrives, and ok() is true only when it did. Send writes lines to the child's input, and NextPath
 * waits a bounded time for each further line it prints. The destructor closes the input, sends
 * SIGTERM, reaps the child and only then closes the output. ProgramFolder finds the running
 * executable's folder so that sibling programs can be started.
 */
#include "DevsimProcess.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

std::string ProgramFolder()
{
    char buf[4096];
    // readlink does not NUL-terminate, so the string is built from the returned length; on failure
    // the current folder "." is used.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, size_t(n));
    // This drops the last component, so "/opt/bench/bench_bt" gives "/opt/bench".
    return path.substr(0, path.rfind('/'));
}

DevsimProcess::DevsimProcess(const std::string &program, const std::vector<std::string> &args)
{
    int out[2], in[2];
    // With O_CLOEXEC the pipe ends do not reach the exec'd program; only the dup2 copies on
    // descriptors 0 and 1 survive, because dup2 clears the flag on the new descriptor.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(in[0], 0);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
    char line[512];
    // If execv fails, the child exits with 127, fgets sees end of file and path_ stays empty, so
    // ok() reports failure.
    if (output_ && std::fgets(line, sizeof line, output_)) {
        path_ = line;
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r'))
            path_.pop_back();
    }
}

bool DevsimProcess::Send(const std::string &line)
{
    const std::string text = line + "\n";
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == ssize_t(text.size());
}

std::string DevsimProcess::NextPath(int timeoutMs)
{
    if (!output_)
        return {};
    // The poll bounds the wait; without it fgets would block until the child prints or exits.
    pollfd pfd{::fileno(output_), POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return {};
    char line[512];
    if (!std::fgets(line, sizeof line, output_))
        return {};
    std::string path = line;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

DevsimProcess::~DevsimProcess()
{
    // Closing the child's input first gives it end of file before SIGTERM, and waitpid then reaps
    // it.
    if (input_ >= 0)
        ::close(input_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    // Closed only after kv-devsim has gone: it prints a line on every restart.
    if (output_)
        std::fclose(output_);
}
