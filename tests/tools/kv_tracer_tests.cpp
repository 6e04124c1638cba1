// kv-tracer: the time stamp, and the program itself as a user runs it
// (bind, print, refuse a second copy, replace a stale socket, stop on a signal).
#include "TraceLinePrinter.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes this environment on, so the child sees the KV_TRACE_SOCKET that the fixture
// sets.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- Time stamp --------------------------------------------------------------

struct StampCase {
    // The case name is shown by PrintTo and by the test-name generator.
    const char* name;
    int hour, minute, second, millis;
    const char* text;
    const char* expected;
};

// gtest calls this to print a parameter, so a failing case is reported by its name instead of by
// raw bytes.
void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceLineFormatTest : public testing::TestWithParam<StampCase> {};

TEST_P(TraceLineFormatTest, StampsLocalTimeAndEndsLine)
{
    const StampCase& c = GetParam();
    std::tm local {};
    local.tm_year = 2024 - 1900;
    // tm_mon counts from 0. tm_isdst -1 lets mktime decide on daylight saving, so the hour reads
    // back unchanged in any time zone.
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    local.tm_isdst = -1;
    // The milliseconds are added after mktime, because std::tm has no field for them.
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(c.millis);
    EXPECT_EQ(FormatTraceLine(when, c.text), c.expected);
}

// For example, 9, 4, 5, 7 with "hello\n" gives "09:04:05.007 hello\n": each field is zero-padded,
// milliseconds have three digits, and a line feed is added only when the text lacks one, even for
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLineFormatTest,
    testing::Values(StampCase{"FieldsZeroPadded", 9, 4, 5, 7, "hello\n", "09:04:05.007 hello\n"},
                    StampCase{"LineFeedAddedWhenMissing", 13, 30, 0, 250, "no feed", "13:30:00.250 no feed\n"},
                    StampCase{"LastMillisecondOfDay", 23, 59, 59, 999, "x\n", "23:59:59.999 x\n"},
                    StampCase{"Midnight", 0, 0, 0, 0, "x\n", "00:00:00.000 x\n"},
                    StampCase{"EmptyTextStillOneLine", 12, 0, 0, 0, "", "12:00:00.000 \n"}),
    [](const testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// ---- The program -------------------------------------------------------------

// kv-tracer as a child process with its stdout and stderr on pipes.
class TracerProcess {
public:
    ~TracerProcess()
    {
        // A child still running is killed and reaped, so a failed test leaves no tracer behind.
        // Finish sets pid_ to -1, so a child that has already been reaped is never signalled.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {out_, err_})
            if (fd >= 0)
                ::close(fd);
    }

    // Starts the program; the socket path comes from the environment.
    bool Start()
    {
        int outPipe[2];
        int errPipe[2];
        // With close-on-exec the parent's pipe ends stay out of the child. The copies that dup2
        // makes onto stdout and stderr are not close-on-exec, so the child keeps those.
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        // posix_spawn needs mutable char pointers, hence the copy of the macro's path into an
        // array.
        char program[] = KV_TRACER_PROGRAM;
        char* argv[] = {program, nullptr};
        const int failed = ::posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
        // On failure pid_ is reset to -1, so neither Signal nor the destructor targets a process.
        if (failed != 0)
            pid_ = -1;
        return failed == 0;
    }

    std::optional<std::string> OutLine() { return ReadLine(out_, outBuffer_); }
    std::optional<std::string> ErrLine() { return ReadLine(err_, errBuffer_); }

    // Waits for the "listening" notice on stderr.
    bool WaitUntilListening()
    {
        // Reads stderr line by line until the notice appears. The result is false if stderr ends,
        // or if no complete line arrives within ReadLine's five seconds.
        while (const auto line = ErrLine()) {
            if (line->find("listening on") != std::string::npos)
                return true;
        }
        return false;
    }

    void Signal(int number) { ::kill(pid_, number); }

    // Reads stdout to its end (the program has exited then) and reaps it:
    // the exit status, or -1 when it did not end normally in time.
    int Finish(std::vector<std::string>* rest = nullptr)
    {
        // Reading stdout before waitpid keeps the child from blocking on a full pipe while the
        // parent waits for it.
        while (const auto line = OutLine())
            if (rest != nullptr)
                rest->push_back(*line);
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        // An exit caused by a signal gives -1, so the tests' expected 0 means the tracer caught
        // the signal and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string RestOfErr()
    {
        std::string all;
        // Collects what is left on stderr, one line feed after each line, until the stream ends or
        // stays silent for five seconds.
        while (const auto line = ErrLine())
            all += *line + "\n";
        return all;
    }

private:
    // One line without its line feed; nullopt at the end of the stream or
    // when nothing came for five seconds.
    static std::optional<std::string> ReadLine(int fd, std::string& buffer)
    {
        // There is one deadline for the whole line, not one per read, so partial chunks arriving
        // slowly cannot extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            // A line already in the buffer is returned without touching the descriptor; one chunk
            // can hold several lines.
            const std::size_t feed = buffer.find('\n');
            if (feed != std::string::npos) {
                std::string line = buffer.substr(0, feed);
                buffer.erase(0, feed + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            pollfd entry{fd, POLLIN, 0};
            // poll returns 0 on timeout and a negative value on error; either one ends the read.
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            // A read of 0 means the child closed its end, which is end of stream.
            if (got <= 0)
                return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Set by Start and reset to -1 once the child has been reaped or could not be started.
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    // Each stream keeps its own buffer, because each holds whatever follows its last line feed.
    std::string outBuffer_;
    std::string errBuffer_;
};

// A socket file nobody listens on any more, as a killed receiver leaves it.
void LeaveStaleSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short and the address was zero-initialised, so the path always ends
    // in a zero byte; a path that is too long is cut off.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Closing without unlinking leaves the socket file with no receiver behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Hours 00 to 23, minutes and seconds 00 to 59, three digits of milliseconds and one space; group
// 2 is the text that follows.
const std::regex kStamped(R"(^([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3} (.*)$)");

// The text after the time stamp, or "<no stamp>" when the line has none.
std::string Unstamped(const std::optional<std::string>& line)
{
    std::smatch match;
    // For example, "13:30:00.250 no feed" gives "no feed". A read that timed out gives "<no stamp:
    // nothing>", which no test expects.
    if (!line || !std::regex_match(*line, match, kStamped))
        return "<no stamp: " + line.value_or("nothing") + ">";
    return match[2];
}

// Each test gets its own socket in a temporary folder, passed to the
// program and to SendTrace through the environment.
class KvTracerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in the string's own buffer, so the pattern then holds the
        // folder that was created.
        std::string pattern = (fs::temp_directory_path() / "kv-tracer-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        socketPath_ = (dir_ / "trace.sock").string();
        ::setenv("KV_TRACE_SOCKET", socketPath_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("KV_TRACE_SOCKET");
        // TearDown must not throw, so removal errors are collected here and ignored.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string socketPath_;
};

// The parameter is the signal sent to stop the tracer.
class KvTracerSignalTest : public KvTracerTest, public testing::WithParamInterface<int> {};

TEST_P(KvTracerSignalTest, PrintsStampedLinesAndEndsCleanly)
{
    TracerProcess tracer;
    ASSERT_TRUE(tracer.Start());
    ASSERT_TRUE(tracer.WaitUntilListening());

    SendTrace("first line\n");
    // This text has no line feed; the tracer adds one, so both texts come back as whole lines.
    SendTrace("without line feed");
    EXPECT_EQ(Unstamped(tracer.OutLine()), "first line");
    EXPECT_EQ(Unstamped(tracer.OutLine()), "without line feed");

    tracer.Signal(GetParam());
    std::vector<std::string> rest;
    // The tracer must exit with 0 and print nothing more after the signal.
    EXPECT_EQ(tracer.Finish(&rest), 0);
    EXPECT_TRUE(rest.empty());
    // symlink_status checks the path itself without following a link, so any file left at the
    // socket path counts.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath_))) << "socket left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, KvTracerSignalTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(KvTracerTest, LinesQueuedBeforeStopAreStillPrinted)
{
    TracerProcess tracer;
    ASSERT_TRUE(tracer.Start());
    ASSERT_TRUE(tracer.WaitUntilListening());

    // All five lines are sent before the signal, and all must still appear, in order, before the
    // tracer exits.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(kvtrace::Send("queued " + std::to_string(i) + "\n"));
    tracer.Signal(SIGTERM);

    std::vector<std::string> lines;
    EXPECT_EQ(tracer.Finish(&lines), 0);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Unstamped(lines[i]), "queued " + std::to_string(i));
}

TEST_F(KvTracerTest, SecondTracerRefusedWhileFirstRuns)
{
    TracerProcess first;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitUntilListening());

    TracerProcess second;
    ASSERT_TRUE(second.Start());
    // The second tracer stops by itself, without a signal, with exit status 1 and a message on
    // stderr.
    EXPECT_EQ(second.Finish(), 1);
    EXPECT_NE(second.RestOfErr().find("another receiver"), std::string::npos);

    // The first one still has the socket.
    SendTrace("still here\n");
    EXPECT_EQ(Unstamped(first.OutLine()), "still here");
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Finish(), 0);
}

TEST_F(KvTracerTest, ReplacesSocketOfDeadTracer)
{
    // The stale file is already at the socket path before the tracer starts, and it must bind
    // there anyway.
    LeaveStaleSocket(socketPath_);
    TracerProcess tracer;
    ASSERT_TRUE(tracer.Start());
    ASSERT_TRUE(tracer.WaitUntilListening());
    SendTrace("after the stale one\n");
    EXPECT_EQ(Unstamped(tracer.OutLine()), "after the stale one");
    tracer.Signal(SIGINT);
    EXPECT_EQ(tracer.Finish(), 0);
}

}  // namespace
