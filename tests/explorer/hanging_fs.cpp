// A small FUSE file system whose calls can be made to hang, the stand-in for
// a network mount that stops answering:
//
//   hanging_fs MOUNTPOINT [RELEASE_AFTER_MS]
//
// It serves a root folder with the file "one.txt" (3 bytes) and the empty
// folder "sub". It prints "ready" once mounted ("nofuse: REASON" and exit
// code 3 when it cannot mount). Lines on its standard input: "hang" makes
// every later call wait, "answer" lets them all go on; the end of the input
// lets them go and unmounts. Each command is confirmed with a line ("hung",
// "answered"). A hang ends by itself after RELEASE_AFTER_MS (default
// 20000) with the line "released", so a test of a window that blocks fails
// instead of hanging for ever.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

std::mutex gLock;
std::condition_variable gAnswer;
bool gHung = false;
std::chrono::milliseconds gReleaseAfter{20000};

// Every call passes here: it waits while the file system hangs.
void Gate()
{
    std::unique_lock<std::mutex> locker(gLock);
    if (!gAnswer.wait_for(locker, gReleaseAfter, [] { return !gHung; })) {
        gHung = false;
        gAnswer.notify_all();
        std::printf("released\n");
        std::fflush(stdout);
    }
}

const char kContent[] = "abc";

int GetAttr(const char *path, struct stat *info, fuse_file_info *)
{
    Gate();
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/sub") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, "/one.txt") == 0) {
        info->st_mode = S_IFREG | 0644;
        info->st_nlink = 1;
        info->st_size = sizeof kContent - 1;
        return 0;
    }
    return -ENOENT;
}

int OpenDir(const char *path, fuse_file_info *)
{
    Gate();
    return std::strcmp(path, "/") == 0 || std::strcmp(path, "/sub") == 0 ? 0 : -ENOENT;
}

int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    Gate();
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    if (std::strcmp(path, "/") == 0) {
        fill(buffer, "one.txt", nullptr, 0, fuse_fill_dir_flags(0));
        fill(buffer, "sub", nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int Open(const char *path, fuse_file_info *)
{
    Gate();
    return std::strcmp(path, "/one.txt") == 0 ? 0 : -ENOENT;
}

int Read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *)
{
    Gate();
    const off_t length = sizeof kContent - 1;
    if (offset >= length)
        return 0;
    const size_t count = std::min<size_t>(size, size_t(length - offset));
    std::memcpy(buffer, kContent + offset, count);
    return int(count);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hanging_fs MOUNTPOINT [RELEASE_AFTER_MS]\n");
        return 2;
    }
    if (argc > 2)
        gReleaseAfter = std::chrono::milliseconds(std::atol(argv[2]));

    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.opendir = OpenDir;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;

    char program[] = "hanging_fs";
    char *arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    fuse *fs = fuse_new(&args, &operations, sizeof operations, nullptr);
    if (!fs) {
        std::printf("nofuse: no FUSE instance\n");
        return 3;
    }
    if (fuse_mount(fs, argv[1]) != 0) {
        std::printf("nofuse: cannot mount on %s\n", argv[1]);
        fuse_destroy(fs);
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::thread control([fs] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard<std::mutex> locker(gLock);
            if (line == "hang") {
                gHung = true;
                std::printf("hung\n");
            } else if (line == "answer") {
                gHung = false;
                gAnswer.notify_all();
                std::printf("answered\n");
            }
            std::fflush(stdout);
        }
        {
            std::lock_guard<std::mutex> locker(gLock);
            gHung = false;
            gAnswer.notify_all();
        }
        // Ends the loop below: its reads of the device fail once unmounted.
        fuse_unmount(fs);
    });

    // Many threads: each hanging call holds one.
    fuse_loop_mt(fs, 0);
    control.join();
    fuse_destroy(fs);
    return 0;
}
