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

private:
    pid_t pid_ = -1;
    std::string path_;
    FILE *output_ = nullptr;
};

// The folder this benchmark program lives in (the programs are siblings).
std::string ProgramFolder();
