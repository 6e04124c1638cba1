// kv-devsim as a program: started by the test, talked to on the pseudo-terminal it prints,
// stopped with SIGTERM.

#include "DemoFileSystem.h"
#include "PtyTestClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// posix_spawn is handed the test's own environment through this global, so the child sees the same
// variables as the test process.
extern char** environ;

namespace {

using namespace simtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process with its stdout and stderr on pipes.
class Program {
 public:
  // Builds argv with KV_DEVSIM_PATH in front, creates three pipes, maps their child ends onto
  // descriptors 0, 1 and 2, and keeps only the parent ends. On a pipe failure the constructor
  // returns with pid_ still -1, so Started() reports false.
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), KV_DEVSIM_PATH);
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; without it the child would hold its
    // own stdin write end and stdout read end open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive the
    // exec while the original pipe descriptors close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    // The argv pointers point into the strings in args, which stays alive until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves pid_ at -1. The pipe ends below are still stored, so the destructor
    // closes them.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent writes to the child's stdin and reads the child's stdout and stderr.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  // A child still running is killed and reaped so no process outlives the test. After a successful
  // Wait, pid_ is -1, so an already reaped pid is not signalled.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  bool Started() const { return pid_ > 0; }

  // The next line on stdout, or "" when none comes within the time-out.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    // One deadline covers every poll in the loop, so several short reads still end within the
    // single time-out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Text read past the last returned newline stays in out_text_, so a buffered line is
      // returned without polling again.
      const size_t nl = out_text_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{out_, POLLIN, 0};
      // A time-out, a poll failure or no data gives "". Any partial line without a newline stays
      // buffered for the next call.
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      out_text_.append(buf, static_cast<size_t>(n));
    }
  }

  // Waits for the exit and answers the exit code (-1 on a signal or time-out); stderr is
  // collected on the way.
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads stderr until end of file, which comes once the child's write end is closed at exit.
    // The loop leaves only through that break or a -1 return.
    while (err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{err_, POLLIN, 0};
      // On a time-out the child is not reaped; the destructor kills and reaps it later.
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return -1;
      char buf[256];
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) break;  // end of file: the program has exited
      err_text_.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    // This blocking waitpid is reached only after stderr has reached end of file.
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    // Marks the child as reaped, so the destructor does not kill a pid that may already belong to
    // another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  // Reports true only when the whole text went out in one write.
  bool Input(const std::string& text) {
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  const std::string& Stderr() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

// The program prints its pseudo-terminal path as the first stdout line and links --link to it. The
// test then reads the ident, stores a key, lists /FW and reads its first entry. SIGTERM must end
// the program with code 0, log the key on stderr and remove the link.
TEST(DevSimProgram, ServesTheDemoRootUntilSigterm) {
  if (!HavePseudoTerminals()) GTEST_SKIP() << "no pseudo-terminals (/dev/ptmx)";
  TempDir temp;
  const fs::path root = temp.path() / "root";
  const fs::path link = temp.path() / "kv-device";
  Program program({"--root", root.string(), "--demo", "--link", link.string(), "--ident",
                   "KV-HF Test 1.0"});
  ASSERT_TRUE(program.Started());
  const std::string path = program.ReadLine(5s);
  // rfind with start position 0 is a starts-with test on the path.
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
  EXPECT_EQ(fs::read_symlink(link), path);

  PtyClient client(link.string());
  const auto ident = client.Transact(0xF0);
  ASSERT_TRUE(ident);
  EXPECT_EQ(ToText(ident->payload), "KV-HF Test 1.0");
  // Key number 3 with four key bytes; the same bytes come back in the stderr check "key 3:
  // 010203AB" after shutdown.
  ASSERT_TRUE(client.Transact(0x80, {3, 0x01, 0x02, 0x03, 0xAB}));
  // 0x11 opens the /FW listing and 0x12 then reads its first entry.
  ASSERT_TRUE(client.Transact(0x11, ToBytes("/FW")));
  const auto entry = client.Transact(0x12);
  ASSERT_TRUE(entry);
  EXPECT_EQ(ToText(entry->payload).rfind("Update.cry;", 0), 0u);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(5s), 0);
  EXPECT_NE(program.Stderr().find("key 3: 010203AB"), std::string::npos) << program.Stderr();
  // symlink_status looks at the link itself, so a link left dangling would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A firmware update with 0x1C restarts the simulated device, and the program then prints a fresh
// pseudo-terminal path as a second stdout line.
TEST(DevSimProgram, PrintsTheNewPathAfterAFirmwareRestart) {
  if (!HavePseudoTerminals()) GTEST_SKIP() << "no pseudo-terminals (/dev/ptmx)";
  TempDir temp;
  Program program({"--root", (temp.path() / "root").string(), "--demo"});
  ASSERT_TRUE(program.Started());
  const std::string first = program.ReadLine(5s);
  ASSERT_FALSE(first.empty());
  {
    // The first client lives only in this block and is closed before the second path is read.
    PtyClient client(first);
    const auto started = client.Transact(0x1C, ToBytes("/FW/Update.cry"));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 0);
  }
  const std::string second = program.ReadLine(5s);
  ASSERT_EQ(second.rfind("/dev/pts/", 0), 0u) << second;
  PtyClient client(second);
  EXPECT_TRUE(client.Transact(0xF0));
  // SIGINT must end the program with exit code 0, the same as SIGTERM.
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(5s), 0);
}

TEST(DevSimProgram, FaultsFromStandardInputActOnTheRunningDevice) {
  if (!HavePseudoTerminals()) GTEST_SKIP() << "no pseudo-terminals (/dev/ptmx)";
  TempDir temp;
  Program program({"--root", (temp.path() / "root").string(), "--demo", "--fault-input"});
  ASSERT_TRUE(program.Started());
  const std::string path = program.ReadLine(5s);
  ASSERT_FALSE(path.empty());
  PtyClient client(path);
  // Polls the ident answer until its status equals the wanted one: 40 tries of at most 500 ms each
  // plus a 50 ms pause, so about 22 s at worst.
  const auto status_within = [&client](int wanted) {
    for (int i = 0; i < 40; ++i) {
      const auto answer = client.Transact(0xF0, {}, 500ms);
      if (answer && answer->status == wanted) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(status_within(0));
  // "thunder" is a bad fault line; it is reported on stderr and the following line still takes
  // effect. "status:-1:7" answers every request with status 7 until it is cleared, since a count
  // of -1 lasts until cleared.
  ASSERT_TRUE(program.Input("thunder\nstatus:-1:7\n"));
  EXPECT_TRUE(status_within(7));
  ASSERT_TRUE(program.Input("clear\n"));
  EXPECT_TRUE(status_within(0));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(5s), 0);
  EXPECT_NE(program.Stderr().find("bad fault \"thunder\""), std::string::npos) << program.Stderr();
}

// Each case must make the program exit with code 2 and name itself on stderr. The cases are an
// unknown option, a missing --root, an unknown fault kind, a status of 256 (which does not fit a
// byte) and address 300.
TEST(DevSimProgram, BadCommandLinesExitWithUsage) {
  TempDir temp;
  const std::vector<std::vector<std::string>> bad = {
      {"--root", temp.path().string(), "--bogus"},
      {"--ident", "KV"},  // no root
      {"--root", temp.path().string(), "--fault", "thunder"},
      {"--root", temp.path().string(), "--fault", "status:1:256"},
      {"--root", temp.path().string(), "--address", "300"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    Program program(args);
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(5s), 2);
    EXPECT_NE(program.Stderr().find("kv-devsim"), std::string::npos);
  }
}

// A fresh root is filled with demo content, including a firmware file of at least 1 KiB and two or
// more .log files. A root that already holds a file only gains the missing folders and keeps its
// own file. A missing root with the second argument false is refused.
TEST(PrepareDeviceRoot, FillsOnlyAnEmptyRoot) {
  TempDir temp;
  std::string error;
  const fs::path fresh = temp.path() / "fresh";
  ASSERT_TRUE(kvsim::PrepareDeviceRoot(fresh.string(), true, error)) << error;
  EXPECT_TRUE(fs::is_regular_file(fresh / "FW" / "Update.cry"));
  EXPECT_GE(fs::file_size(fresh / "FW" / "Update.cry"), 1024u);
  size_t logs = 0;
  for (const auto& e : fs::directory_iterator(fresh / "Log")) {
    // The bool comparison adds 1 for each .log file and 0 for anything else.
    logs += e.path().extension() == ".log";
  }
  EXPECT_GE(logs, 2u);

  const fs::path used = temp.path() / "used";
  fs::create_directory(used);
  WriteFile(used / "mine.txt", "mine");
  ASSERT_TRUE(kvsim::PrepareDeviceRoot(used.string(), true, error)) << error;
  EXPECT_TRUE(fs::is_directory(used / "Setup"));
  EXPECT_FALSE(fs::exists(used / "FW" / "Update.cry"));
  EXPECT_EQ(ReadFile(used / "mine.txt"), "mine");

  EXPECT_FALSE(kvsim::PrepareDeviceRoot((temp.path() / "missing").string(), false, error));
}

}  // namespace
