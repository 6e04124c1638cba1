// Starts kv-devsim as a child process and reads the pseudo-terminal path it
// prints; stops it on destruction.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

class DevsimProcess {
public:
    DevsimProcess(const std::string &program, const std::vector<std::string> &args);
    ~DevsimProcess();
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // One line to kv-devsim's standard input (read with --fault-input).
    bool Send(const std::string &line);
    // The next path kv-devsim prints (after a restart of the device), or ""
    // when none comes within timeoutMs.
    std::string NextPath(int timeoutMs);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string path_;
    FILE *output_ = nullptr;
    int input_ = -1;
};

// The folder this benchmark program lives in (the programs are siblings).
std::string ProgramFolder();
