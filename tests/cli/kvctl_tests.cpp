// kvctl end to end: the real program against a kv-devsim process on a
// pseudo-terminal, checked by exit status, output and the files on both sides.
#include "kvsdk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Builds deterministic test content. The term i / 777 shifts the byte run that i * 31 alone would
// repeat every 256 bytes. For example, byte 1 is 31 and byte 777 is char(24088), which is 24.
std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char(i * 31 + i / 777);
    return s;
}

struct Outcome {
    // -1 also covers timeouts. RunProgram keeps -1 when it had to kill the program, even if the
    // program then exited.
    int status = -1;  // exit status, or -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs a program in folder cwd and collects its output. With ttyOut its
// standard output is a terminal; with asNobody a root caller runs it as the
// unprivileged user "nobody".
Outcome RunProgram(const std::vector<std::string> &argv, const fs::path &cwd, bool ttyOut = false,
                   bool asNobody = false)
{
    Outcome run;
    int outRead = -1, outWrite = -1, errPipe[2];
    // With ttyOut, stdout is the slave side of a pseudo-terminal, so kvctl sees a terminal (as for
    // progress output). Otherwise stdout is a plain pipe.
    if (ttyOut) {
        if (::openpty(&outRead, &outWrite, nullptr, nullptr, nullptr) != 0)
            return run;
    } else {
        int p[2];
        if (::pipe(p) != 0)
            return run;
        outRead = p[0];
        outWrite = p[1];
    }
    if (::pipe(errPipe) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outWrite, 1);
        ::dup2(errPipe[1], 2);
        ::close(outRead);
        ::close(outWrite);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        // Privileges are dropped only when the caller is root. Groups go first, then gid, then
        // uid, because after setresuid the process can no longer change its groups; exit 125 marks
        // a failed drop.
        if (asNobody && ::geteuid() == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(125);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(outWrite);
    ::close(errPipe[1]);
    // Both pipes are drained together so that neither one fills up and blocks the child. Each is
    // closed at end of file or on a read error other than EINTR, and the loop ends when both are
    // closed or after 60 seconds.
    pollfd fds[2] = {{outRead, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // A timeout or an interrupted poll just rechecks the deadline.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                // EOF; a terminal reports EIO once the program has gone.
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Still-open pipes mean the deadline passed, so the program is killed and its remaining
    // descriptors are closed before reaping it.
    if (open > 0) {
        ::kill(pid, SIGKILL);
        for (auto &f : fds)
            if (f.fd >= 0)
                ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A status is reported only for a program that exited by itself and whose output was read to
    // the end.
    if (WIFEXITED(status) && open == 0)
        run.status = WEXITSTATUS(status);
    return run;
}

// A kv-devsim process serving a device folder; its stderr (the keys it
// stores) goes to a file.
class Devsim {
public:
    // The first line kv-devsim writes to stdout is taken as the port path to pass to kvctl with
    // -p. If there is no such line, path() stays empty and StartDevice fails the test.
    Devsim(const fs::path &root, const std::vector<std::string> &extra, const fs::path &errFile)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            // The simulator's stderr goes to errFile, where KeysAreSentLittleEndian reads the keys
            // it stored.
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> argv = {KV_DEVSIM, "--root", root.string()};
            argv.insert(argv.end(), extra.begin(), extra.end());
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_output = ::fdopen(out[0], "r");
        char line[256];
        if (m_output && std::fgets(line, sizeof line, m_output)) {
            m_path = line;
            while (!m_path.empty() && m_path.back() == '\n')
                m_path.pop_back();
        }
    }
    // SIGTERM followed by waitpid ends the simulator and makes sure its stderr file is complete
    // before anyone reads it.
    ~Devsim()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }
    const std::string &path() const { return m_path; }

private:
    pid_t m_pid = -1;
    FILE *m_output = nullptr;
    std::string m_path;
};

class Kvctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary folder combines the process id and the test name, so parallel test
        // processes and the tests within one run each get their own tree. Leftovers from an
        // earlier run are removed first.
        base = fs::temp_directory_path() / ("kvctl-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        root = base / "device";
        here = base / "here";
        // Device layout that the output cases rely on: a.txt in the application folder, a
        // 2500-byte l.log in Log, Update.cry in FW, and an empty Setup.
        fs::create_directories(root / "Log");
        fs::create_directories(root / "FW");
        fs::create_directories(root / "Setup");
        fs::create_directories(here);
        WriteText(root / "a.txt", "alpha");
        WriteText(root / "Log" / "l.log", Pattern(2500));
        WriteText(root / "FW" / "Update.cry", "firmware");
    }
    void TearDown() override
    {
        // The simulator is stopped before its folders are deleted.
        devsim.reset();
        fs::remove_all(base);
    }

    void StartDevice(const std::vector<std::string> &extra = {})
    {
        devsim = std::make_unique<Devsim>(root, extra, base / "devsim.err");
        ASSERT_FALSE(devsim->path().empty()) << "kv-devsim did not start";
    }

    Outcome Kv(std::vector<std::string> args, bool ttyOut = false)
    {
        std::vector<std::string> argv = {KVCTL};
        // The -p option is added only after StartDevice, so tests without a device see kvctl's own
        // "no port" handling.
        if (devsim)
            argv.insert(argv.end(), {"-p", devsim->path()});
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, here, ttyOut);
    }

    fs::path base, root, here;
    std::unique_ptr<Devsim> devsim;
};

// ---- Commands that print ------------------------------------------------------

struct OutputCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    // regex_match must match all of stdout, so an empty pattern requires stdout to be empty.
    const char *out;  // a regular expression for the whole of stdout
};

// Test names in listings show the case name, not its bytes.
void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

// Expected statuses follow one split: 0 for success, 1 when the device refuses or fails, and 2 for
// bad command lines that kvctl rejects before acting.
const OutputCase kOutputCases[] = {
    {"Ident", {"ident"}, 0, "KV-LF/HF Sim 2\\.05\n"},
    {"ListApplicationFolder", {"ls"}, 0, " +5  \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  a\\.txt\n"},
    {"ListLogFolder", {"ls", "log"}, 0, " +2500  [0-9.]+ [0-9:]+  l\\.log\n"},
    {"ListSystemFolder", {"ls", "system"}, 0, " +8  [0-9.]+ [0-9:]+  Update\\.cry\n"},
    {"ListEmptySetupFolder", {"ls", "setup"}, 0, ""},
    {"ListUnknownFolder", {"ls", "docs"}, 2, ""},
    {"Clock", {"clock"}, 0, "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\n"},
    {"ClockSet", {"clock", "--set"}, 0, "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\n"},
    {"RawWithoutPayload", {"raw", "F7"}, 0, "05 02\n"},
    {"RawWithPayload", {"raw", "0x21", "01:02"}, 0, "01 02 03 5A\n"},
    {"RawDeviceStatus", {"raw", "13", "6E6F6E65"}, 1, ""},
    {"RawBadCommand", {"raw", "1FF"}, 2, ""},
    {"RawOddHex", {"raw", "21", "012"}, 2, ""},
    {"KeyNumberOutOfRange", {"key", "--lf", "4", "1A"}, 2, ""},
    {"KeyTooManyDigits", {"key", "--lf", "1", "123456789"}, 2, ""},
    {"KeyNotHex", {"key", "--hf", "1", "12G4"}, 2, ""},
    {"FirmwarePathTooLong", {"firmware", std::string(100, 'x')}, 2, ""},
    {"UnknownCommand", {"frobnicate"}, 2, ""},
};

class KvctlOutput : public Kvctl, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(KvctlOutput, ExitStatusAndStdout)
{
    const OutputCase &c = GetParam();
    StartDevice();
    const Outcome r = Kv(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The regex is built from each case, and a case with an empty pattern requires empty output.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << "stdout: " << r.out;
    if (c.status != 0) {
        // One line that says what went wrong (usage errors may add the usage text).
        EXPECT_EQ(r.err.rfind("kvctl: ", 0), 0u) << r.err;
    }
}

// The case name becomes the test name, so each name must be unique and usable as a gtest
// identifier.
INSTANTIATE_TEST_SUITE_P(Commands, KvctlOutput, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

TEST_F(Kvctl, KeysAreSentLittleEndian)
{
    StartDevice();
    // Keys are given most significant digit first and stored in reverse byte order, so 1A2B3C4D
    // becomes 4D3C2B1A. A short LF key such as 7 is padded to four bytes (07000000), and an HF key
    // takes six bytes.
    EXPECT_EQ(Kv({"key", "--lf", "2", "1A2B3C4D"}).status, 0);
    EXPECT_EQ(Kv({"key", "--hf", "12", "0x0102030405AB"}).status, 0);
    EXPECT_EQ(Kv({"key", "--lf", "1", "7"}).status, 0);
    // Destroying the simulator waits for it to exit, so its stderr file is complete before it is
    // read.
    devsim.reset();  // flushes what it printed
    EXPECT_EQ(ReadText(base / "devsim.err"), "key 2: 4D3C2B1A\nkey 12: AB0504030201\nkey 1: 07000000\n");
}

// ---- Files ----------------------------------------------------------------------

TEST_F(Kvctl, PutAndGetRoundTripQuietlyWhenNotOnATerminal)
{
    StartDevice();
    const std::string content = Pattern(5000);
    WriteText(here / "up.bin", content);
    // A target that ends in "/" keeps the local base name, so the upload lands at Log/up.bin.
    Outcome r = Kv({"put", "up.bin", "/Log/"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without a terminal on stdout kvctl prints nothing on success, neither progress nor messages.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(ReadText(root / "Log" / "up.bin"), content);

    fs::create_directories(here / "back");
    r = Kv({"get", "/Log/up.bin", "back"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(ReadText(here / "back" / "up.bin"), content);

    // When the local target is not an existing folder, it is used as the file name.
    r = Kv({"get", "a.txt", "renamed.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(here / "renamed.txt"), "alpha");
}

// Starts kvctl without waiting for it; its output goes nowhere. fileSizeLimit
// (bytes, 0: none) is the limit that raises SIGXFSZ.
pid_t StartKvctl(const std::vector<std::string> &args, const fs::path &cwd, rlim_t fileSizeLimit = 0)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        // Output goes to /dev/null, so the parent has no pipes to drain while it watches the
        // folder and sends signals.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The limit is set before exec and is inherited by kvctl. With 3000 bytes, writing past
        // that size of the download raises SIGXFSZ, and no signal has to be sent.
        if (fileSizeLimit > 0) {
            const rlimit limit {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<std::string> argv = {KVCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> raw;
        for (auto &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

bool FolderHasAnyFile(const fs::path &folder)
{
    return fs::directory_iterator(folder) != fs::directory_iterator();
}

// A download stopped by SIGTERM, SIGHUP or the file-size limit leaves no
// temporary file behind.
class KvctlStoppedGet : public Kvctl, public ::testing::WithParamInterface<int> {};

TEST_P(KvctlStoppedGet, LeavesNoPartialFile)
{
    const int signal = GetParam();
    WriteText(root / "big.bin", Pattern(40000));
    StartDevice({"--baud", "19200"});  // about 21 s for the whole file
    const bool sizeLimit = signal == SIGXFSZ;
    // The file is 40000 bytes, so the 3000-byte limit stops the download partway.
    const pid_t pid = StartKvctl({"-p", devsim->path(), "get", "big.bin"}, here, sizeLimit ? 3000 : 0);
    ASSERT_GT(pid, 0);
    if (!sizeLimit) {
        // Once the temporary file holds data, stop it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool writing = false;
        // The folder starts empty, so any non-empty entry is kvctl's temporary download file. The
        // loop polls every 20 ms for up to 20 s.
        while (!writing && std::chrono::steady_clock::now() < giveUp) {
            for (const auto &e : fs::directory_iterator(here))
                writing = writing || fs::file_size(e.path()) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(writing) << "the download did not start";
        ::kill(pid, signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // kvctl has to catch the signal, remove its temporary file and exit with a nonzero status
    // instead of dying from the signal.
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(FolderHasAnyFile(here));
}

INSTANTIATE_TEST_SUITE_P(Signals, KvctlStoppedGet, ::testing::Values(SIGTERM, SIGHUP, SIGXFSZ),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Kvctl, DeviceTextIsPrintedWithControlCharactersEscaped)
{
    // These names carry terminal escape sequences, a bell and a newline followed by text that
    // looks like a listing line. The ident string carries an escape sequence and a backslash.
    WriteText(root / "evil\x1b[41m\x07.txt", "x");
    WriteText(root / "two\n     1  01.01.2020 00:00:00  forged", "y");
    StartDevice({"--ident", "KV\x1b[31mRed\\"});
    const Outcome ls = Kv({"ls"});
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out.find('\x1b'), std::string::npos) << ls.out;
    EXPECT_EQ(ls.out.find('\x07'), std::string::npos) << ls.out;
    // Three files give three lines. An unescaped newline in the second name would add a forged
    // fourth line.
    EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), 3) << ls.out;
    EXPECT_NE(ls.out.find("  evil\\033[41m\\a.txt\n"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("  two\\n     1  01.01.2020 00:00:00  forged\n"), std::string::npos) << ls.out;
    const Outcome ident = Kv({"ident"});
    EXPECT_EQ(ident.status, 0);
    // A backslash is doubled, so an escaped sequence cannot be confused with a real backslash
    // followed by text.
    EXPECT_EQ(ident.out, "KV\\033[31mRed\\\\\n");
}

TEST_F(Kvctl, GetShowsProgressWhenStdoutIsATerminal)
{
    StartDevice();
    // Progress goes to stderr, and only because stdout is a terminal here.
    const Outcome r = Kv({"get", "/Log/l.log"}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2500 B"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(here / "l.log"), Pattern(2500));
}

TEST_F(Kvctl, GetKeepsDeviceNamesInsideTheTargetFolder)
{
    StartDevice();
    // A folder in the device name: the local file takes only the base name.
    Outcome r = Kv({"get", "/Log/l.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(here / "l.log"));
    // No local Log folder is created from the device path.
    EXPECT_FALSE(fs::exists(here / "Log"));

    // Each of these names either leaves the target folder or has no file name part, so kvctl
    // refuses it as a usage error before any file is written.
    for (const char *bad : {"../a.txt", "/Log/../a.txt", "..", "/Log/"}) {
        r = Kv({"get", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("no device file name"), std::string::npos) << r.err;
    }
    // Neither the parent folder nor the working folder may receive a.txt from the "../" forms.
    EXPECT_FALSE(fs::exists(base / "a.txt"));
    EXPECT_FALSE(fs::exists(here / "a.txt"));
}

TEST_F(Kvctl, FailedGetNamesTheErrorAndKeepsTheLocalFile)
{
    // The fault makes the simulator refuse every block; kvctl's message reports how many times it
    // tried and at which byte.
    StartDevice({"--fault", "fail-block:-1"});
    // An existing local file of the same name must survive a failed download, so kvctl writes to a
    // temporary file first.
    WriteText(here / "l.log", "precious");
    Outcome r = Kv({"get", "/Log/l.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: the device refused to read /Log/l.log (status 0x07, six times at byte 0)\n");
    EXPECT_EQ(ReadText(here / "l.log"), "precious");

    r = Kv({"get", "missing.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: the device refused to open missing.txt for reading (status 0x21)\n");
    EXPECT_FALSE(fs::exists(here / "missing.txt"));
    // Only the earlier l.log remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(here), fs::directory_iterator()), 1) << "no temporary file is left";
}

TEST_F(Kvctl, FailedPutDeletesThePartialDeviceFile)
{
    StartDevice({"--fault", "fail-block:-1"});
    WriteText(here / "up.bin", Pattern(3000));
    Outcome r = Kv({"put", "up.bin"});
    EXPECT_EQ(r.status, 1);
    // After a refused block, kvctl deletes the partly written device file and says so.
    EXPECT_EQ(r.err, "kvctl: the device refused to write up.bin (status 0x07, six times at byte 0); "
                     "the partial device file was deleted\n");
    EXPECT_FALSE(fs::exists(root / "up.bin"));

    r = Kv({"put", "nothing-here.bin"});
    EXPECT_EQ(r.status, 1);
    // A missing local file is reported with the system's error text, and nothing is sent to the
    // device.
    EXPECT_EQ(r.err, "kvctl: cannot read nothing-here.bin: No such file or directory\n");
}

TEST_F(Kvctl, RemoveAndRename)
{
    StartDevice();
    EXPECT_EQ(Kv({"mv", "a.txt", "b.txt"}).status, 0);
    EXPECT_FALSE(fs::exists(root / "a.txt"));
    EXPECT_EQ(ReadText(root / "b.txt"), "alpha");
    // rm goes on after a failure: b.txt and l.log are deleted even though nope.txt fails, and the
    // status is 1.
    const Outcome r = Kv({"rm", "b.txt", "nope.txt", "/Log/l.log"});
    EXPECT_EQ(r.status, 1) << "one of them failed";
    EXPECT_EQ(r.err, "kvctl: the device refused to delete nope.txt (status 0x21)\n");
    EXPECT_FALSE(fs::exists(root / "b.txt"));
    EXPECT_FALSE(fs::exists(root / "Log" / "l.log"));
}

TEST_F(Kvctl, FirmwareStartsTheUpdate)
{
    StartDevice();
    EXPECT_EQ(Kv({"firmware", "/FW/missing.cry"}).status, 1);
    const Outcome r = Kv({"firmware", "/FW/Update.cry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("firmware update started"), std::string::npos);
}

// ---- Ports that do not open ------------------------------------------------------

TEST_F(Kvctl, SaysWhyAPortDoesNotOpen)
{
    Outcome r = RunProgram({KVCTL, "-p", "/dev/kv-no-such-port", "ident"}, here);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: /dev/kv-no-such-port: no such port\n");

    r = RunProgram({KVCTL, "ident"}, here);
    EXPECT_EQ(r.status, 2) << "no port given";

    r = RunProgram({KVCTL, "-t", "soon", "ident"}, here);
    EXPECT_EQ(r.status, 2);

    StartDevice();
    // Holding the port open through the SDK makes it busy for kvctl. It must be closed again so
    // the final ident shows that the port can be used once more.
    const int held = OpenPort(devsim->path().c_str(), 0, 0, 500);
    ASSERT_GT(held, 0);
    r = Kv({"ident"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: " + devsim->path() + ": port busy (another program has it open)\n");
    ClosePort(held);
    EXPECT_EQ(Kv({"ident"}).status, 0) << "free again";
}

TEST_F(Kvctl, PermissionDeniedSuggestsTheDialoutGroup)
{
    // A name with "COM" is opened as a serial port. Root may open anything,
    // so a root caller runs kvctl as nobody.
    const fs::path port = base / "COM-denied";
    // The permission check needs a port file that nobody may open, inside a folder that nobody may
    // enter.
    WriteText(port, "");
    ::chmod(port.c_str(), 0);
    ::chmod(base.c_str(), 0755);
    const Outcome r = RunProgram({KVCTL, "-p", port.string(), "ident"}, base, false, true);
    // 125 is the child's failed privilege drop and 127 its failed exec, as set in RunProgram;
    // either way the test cannot run here.
    if (r.status == 125 || r.status == 127)
        GTEST_SKIP() << "kvctl cannot run as nobody here (status " << r.status << ")";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dialout"), std::string::npos) << r.err;
}

TEST_F(Kvctl, SilentDeviceIsNamedAsSuch)
{
    StartDevice({"--fault", "silence:-1"});
    // A short timeout of 100 keeps the wait for the silent device brief.
    const Outcome r = Kv({"-t", "100", "ident"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: " + devsim->path() + ": no device answers on this port\n");
}

// ---- Refusals name the operation and the file --------------------------------------

struct RefusalCase {
    const char *name;
    // Simulator arguments, used here for the fault options.
    std::vector<std::string> devsim;  // faults
    std::vector<std::string> args;
    const char *err;                  // the whole of stderr
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each fault names a command byte after "@", followed by a count and the status to answer with.
// The expected message names the operation and the file along with that status.
const RefusalCase kRefusalCases[] = {
    {"Rename", {}, {"mv", "nope.txt", "new.txt"}, "the device refused to rename nope.txt to new.txt (status 0x21)"},
    {"OpenForWriting", {}, {"put", "up.bin", "/Nope/up.bin"},
     "the device refused to open /Nope/up.bin for writing (status 0x21)"},
    {"Firmware", {}, {"firmware", "/FW/missing.cry"},
     "the device refused to start the firmware update from /FW/missing.cry (status 0x21)"},
    {"Listing", {"--fault", "status@0x11:1:0x30"}, {"ls", "log"}, "the device refused to list /Log (status 0x30)"},
    {"ReadClock", {"--fault", "status@0xFA:1:0x30"}, {"clock"}, "the device refused to send its clock (status 0x30)"},
    {"Key", {"--fault", "status@0x80:1:0x30"}, {"key", "--lf", "2", "1A"},
     "the device refused to store LF key 2 (status 0x30)"},
    {"RawCommand", {}, {"raw", "13", "6E6F6E65"}, "the device refused to carry out command 0x13 (status 0x21)"},
    {"NoAnswer", {"--fault", "silence@0x19:-1"}, {"-t", "100", "rm", "a.txt"},
     "the device did not delete a.txt: no response from the device (link error 4)"},
};

class KvctlRefusal : public Kvctl, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(KvctlRefusal, MessageNamesTheOperationTheFileAndTheStatus)
{
    const RefusalCase &c = GetParam();
    // The OpenForWriting case needs a local up.bin; the other cases ignore it.
    WriteText(here / "up.bin", "data");
    StartDevice(c.devsim);
    const Outcome r = Kv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: " + std::string(c.err) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, KvctlRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// ---- JSON for scripts ------------------------------------------------------------------

using Json = nlohmann::json;

// stdout as one JSON document; a parse error fails the test.
Json ParseJson(const std::string &text)
{
    try {
        // A parse failure records a test failure and returns a null document, so the comparison
        // that follows fails as well without throwing.
        return Json::parse(text);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "no JSON document: " << e.what() << "\n" << text;
        return {};
    }
}

// Formats in local time to the second, like the "modified" and "time" values the tests expect.
std::string IsoTime(std::time_t t)
{
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

std::time_t ModifiedSeconds(const fs::path &path)
{
    struct stat st {};
    // -1 when stat fails, which never equals an expected time.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

void SetModified(const fs::path &path, std::time_t t)
{
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Kvctl, JsonDocumentsOfIdentListingAndClock)
{
    // The fixed modification time of the log lets the listing test compare an exact "modified"
    // value.
    SetModified(root / "Log" / "l.log", 1700000000);
    StartDevice();
    Outcome r = Kv({"--json", "ident"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseJson(r.out), Json({{"ident", "KV-LF/HF Sim 2.05"}}));

    r = Kv({"--json", "ls", "log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseJson(r.out), Json::parse(R"([{"name": "l.log", "size": 2500, "modified": ")" +
                                            IsoTime(1700000000) + R"("}])"));

    r = Kv({"--json", "ls", "setup"});
    EXPECT_EQ(ParseJson(r.out), Json::array());

    for (const char *set : {"", "--set"}) {
        // An empty string stands for running without --set, so each run has exactly the intended
        // arguments.
        r = Kv(*set ? std::vector<std::string>{"--json", "clock", set} : std::vector<std::string>{"--json", "clock"});
        EXPECT_EQ(r.status, 0) << r.err;
        const Json clock = ParseJson(r.out);
        ASSERT_TRUE(clock.is_object() && clock.size() == 1 && clock.contains("time")) << r.out;
        EXPECT_TRUE(std::regex_match(clock["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << r.out;
    }

    r = Kv({"--json", "ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Json ports = ParseJson(r.out);
    ASSERT_TRUE(ports.is_array()) << r.out;
    for (const Json &port : ports)
        EXPECT_EQ(port["kind"], "serial") << port;
}

TEST_F(Kvctl, JsonKeepsTheDeviceBytesOfEveryName)
{
    // Names with valid UTF-8 come back unchanged in JSON, where any control characters are escaped
    // by JSON itself. A name that is not UTF-8 comes back with octal escapes and with its raw
    // bytes in name_hex.
    const std::string control = "ctl\x1b[41m\x07.txt";     // valid UTF-8 with C0 controls
    const std::string c1 = "c1\xc2\x9b" "2J.txt";          // valid UTF-8 with a C1 control
    const std::string broken = "bad\xff\xe4.txt";          // no UTF-8
    const std::string umlaut = "Grüße.txt";
    for (const std::string &name : {control, c1, broken, umlaut})
        WriteText(root / "Setup" / name, "x");
    StartDevice({"--ident", "KV\xe4 Sim"});
    Outcome r = Kv({"--json", "ls", "setup"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Nothing in the text can drive a terminal.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // The C1 control is matched as its two UTF-8 bytes, which must not appear raw in the output.
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
    std::map<std::string, Json> byName;
    for (const Json &entry : ParseJson(r.out))
        byName[entry["name"].get<std::string>()] = entry;
    // Four entries show that no name was dropped or merged after escaping.
    ASSERT_EQ(byName.size(), 4u) << r.out;
    for (const std::string &valid : {control, c1, umlaut}) {
        ASSERT_TRUE(byName.count(valid)) << r.out;
        EXPECT_FALSE(byName[valid].contains("name_hex")) << valid;
    }
    // The escaped form replaces each non-UTF-8 byte with a backslash and three octal digits.
    const Json &bad = byName["bad\\377\\344.txt"];
    EXPECT_EQ(bad["name_hex"], "626164FFE42E747874") << r.out;
    EXPECT_EQ(bad["size"], 1);

    r = Kv({"--json", "ident"});
    // The ident follows the same rule: escaped text plus the raw bytes in hex.
    EXPECT_EQ(ParseJson(r.out), Json({{"ident", "KV\\344 Sim"}, {"ident_hex", "4B56E42053696D"}}));
}

TEST_F(Kvctl, JsonErrorsAreOneObjectOnStderrWithTheUsualExitStatus)
{
    Outcome r = RunProgram({KVCTL, "--json", "-p", "/dev/kv-no-such-port", "ident"}, here);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // With --json the error goes to stderr as one object, stdout stays empty, and code matches the
    // exit status.
    EXPECT_EQ(ParseJson(r.err), Json({{"code", 1}, {"message", "/dev/kv-no-such-port: no such port"}}));

    r = RunProgram({KVCTL, "--json", "frobnicate"}, here);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ParseJson(r.err), Json({{"code", 2}, {"message", "unknown command 'frobnicate'"}}))
        << "no usage text around it";

    StartDevice();
    r = Kv({"--json", "get", "missing.txt"});
    EXPECT_EQ(r.status, 1);
    // link_error carries the device's status value when the device refused.
    EXPECT_EQ(ParseJson(r.err), Json({{"code", 1},
                                      {"message", "the device refused to open missing.txt for reading (status 0x21)"},
                                      {"link_error", 0x21}}));

    // Several failures still make one object.
    r = Kv({"--json", "rm", "nope1", "a.txt", "nope2"});
    EXPECT_EQ(r.status, 1);
    const Json error = ParseJson(r.err);
    EXPECT_EQ(error["code"], 1);
    // The two failures, for nope1 and nope2, are collected in "errors" in command-line order, and
    // a.txt between them is still deleted.
    ASSERT_EQ(error["errors"].size(), 2u) << r.err;
    EXPECT_EQ(error["errors"][1], Json({{"message", "the device refused to delete nope2 (status 0x21)"},
                                        {"link_error", 0x21}}));
    EXPECT_FALSE(fs::exists(root / "a.txt"));
}

// ---- sync --------------------------------------------------------------------------------

// The device file names that the simulator's request log shows opened for reading.
std::vector<std::string> OpenedForReading(const fs::path &log)
{
    std::vector<std::string> names;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // Lines beginning with "13 " are the opens for reading, and the name follows as pairs of
        // hex digits. For example, "13 4142" gives "AB"; a trailing odd digit is ignored.
        if (line.rfind("13 ", 0) != 0)
            continue;
        std::string name;
        for (size_t i = 3; i + 1 < line.size(); i += 2)
            name += char(std::stoi(line.substr(i, 2), nullptr, 16));
        names.push_back(name);
    }
    return names;
}

class KvctlSync : public Kvctl {
protected:
    void SetUp() override
    {
        Kvctl::SetUp();
        // Giving m.log a modification time 100 s after l.log lets the tests change each file's
        // size or time separately.
        WriteText(root / "Log" / "m.log", "mmmm");
        SetModified(root / "Log" / "l.log", 1700000000);
        SetModified(root / "Log" / "m.log", 1700000100);
        requestLog = base / "requests.log";
    }
    // The opens for reading since the last call.
    std::vector<std::string> NewOpens()
    {
        const std::vector<std::string> all = OpenedForReading(requestLog);
        // Only the entries after the ones already seen are returned, so each call shows what a
        // single kvctl run opened.
        std::vector<std::string> fresh(all.begin() + long(seen), all.end());
        seen = all.size();
        return fresh;
    }
    fs::path requestLog;
    size_t seen = 0;
};

using Names = std::vector<std::string>;

TEST_F(KvctlSync, FetchesWhatIsNewOrChangedAndNothingElse)
{
    StartDevice({"--request-log", requestLog.string()});
    const fs::path local = here / "logs";
    fs::create_directories(local);
    WriteText(local / "mine.txt", "keep");

    Outcome r = Kv({"sync", "log", "logs"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each file gets one line, followed by a summary line of counts.
    EXPECT_EQ(r.out, "fetched l.log\nfetched m.log\n2 fetched, 0 skipped, 0 failed\n");
    EXPECT_EQ(NewOpens(), Names({"/Log/l.log", "/Log/m.log"}));
    EXPECT_EQ(ReadText(local / "l.log"), Pattern(2500));
    // The fetched file takes the device's modification time, which lets the next sync skip it.
    EXPECT_EQ(ModifiedSeconds(local / "l.log"), 1700000000);
    EXPECT_EQ(ModifiedSeconds(local / "m.log"), 1700000100);

    r = Kv({"sync", "log", "logs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "skipped l.log\nskipped m.log\n0 fetched, 2 skipped, 0 failed\n");
    // The second run opens nothing, so the skip decision uses only the listing.
    EXPECT_EQ(NewOpens(), Names{}) << "nothing fetched the second time";

    // Changed on the device: m.log in its time only, l.log in its size only.
    WriteText(root / "Log" / "m.log", "MMMM");
    SetModified(root / "Log" / "m.log", 1700000200);
    // A dry run reports the changed m.log but opens nothing and leaves the local copy as it was.
    r = Kv({"sync", "--dry-run", "log", "logs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "skipped l.log\nwould fetch m.log\n1 to fetch, 1 skipped, 0 failed\n");
    EXPECT_EQ(NewOpens(), Names{});
    EXPECT_EQ(ReadText(local / "m.log"), "mmmm");

    r = Kv({"sync", "log", "logs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(NewOpens(), Names({"/Log/m.log"}));
    EXPECT_EQ(ReadText(local / "m.log"), "MMMM");
    EXPECT_EQ(ModifiedSeconds(local / "m.log"), 1700000200);

    // The time stays the same and only the size changes from 2500 to 2400, so a size difference
    // alone must trigger a fetch.
    WriteText(root / "Log" / "l.log", Pattern(2400));
    SetModified(root / "Log" / "l.log", 1700000000);
    r = Kv({"--json", "sync", "log", "logs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(NewOpens(), Names({"/Log/l.log"}));
    const Json report = ParseJson(r.out);
    EXPECT_EQ(report["fetched"], Json::parse(R"([{"name": "l.log", "size": 2400, "modified": ")" +
                                             IsoTime(1700000000) + R"("}])"));
    EXPECT_EQ(report["skipped"].size(), 1u);
    EXPECT_EQ(report["failed"], Json::array());
    EXPECT_EQ(ReadText(local / "l.log"), Pattern(2400));
    EXPECT_EQ(ReadText(local / "mine.txt"), "keep") << "other local files are left alone";
}

TEST_F(KvctlSync, RefusedOpenIsReportedAndTheOthersAreFetched)
{
    WriteText(root / "b.txt", "bravo");
    // The device refuses the first open for reading: a.txt.
    StartDevice({"--fault", "status@0x13:1:0x21", "--request-log", requestLog.string()});
    Outcome r = Kv({"sync", "app", "mirror"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvctl: the device refused to open a.txt for reading (status 0x21)\n");
    EXPECT_EQ(r.out, "fetched b.txt\n1 fetched, 0 skipped, 1 failed\n");
    // Both files were opened: the failure of a.txt does not stop b.txt from being fetched.
    EXPECT_EQ(NewOpens(), Names({"a.txt", "b.txt"}));
    EXPECT_FALSE(fs::exists(here / "mirror" / "a.txt"));
    EXPECT_EQ(ReadText(here / "mirror" / "b.txt"), "bravo");

    // The same refusal on a new device, for a script.
    StartDevice({"--fault", "status@0x13:1:0x21"});
    r = Kv({"--json", "sync", "app", "mirror"});
    EXPECT_EQ(r.status, 1);
    const Json report = ParseJson(r.out);
    const Json refused = {{"name", "a.txt"},
                          {"link_error", 0x21},
                          {"message", "the device refused to open a.txt for reading (status 0x21)"}};
    EXPECT_EQ(report.value("failed", Json()), Json::array({refused})) << r.out;
    EXPECT_EQ(report.value("fetched", Json()), Json::array()) << r.out;
    EXPECT_EQ(report.value("skipped", Json()).size(), 1u) << r.out;
    EXPECT_EQ(ParseJson(r.err).value("code", 0), 1) << r.err;

    // This simulator's one refusal has been used, so this run fetches a.txt and succeeds.
    r = Kv({"sync", "app", "mirror"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(here / "mirror" / "a.txt"), "alpha");
}

TEST_F(Kvctl, SyncCommandLines)
{
    WriteText(here / "file", "");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"sync"}, {"sync", "log"}, {"sync", "docs", "x"}, {"sync", "log", "x", "y"}, {"sync", "log", "file"}}) {
        const Outcome r = RunProgram([&] {
            std::vector<std::string> argv = {KVCTL, "-p", "/dev/kv-unused"};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        }(), here);
        EXPECT_EQ(r.status, 2) << args.size() << " " << r.err;
    }
}

// ---- bash completion -----------------------------------------------------------------------

// What the completion offers for the words of a command line, the last being
// the word under completion: COMPREPLY as bash leaves it, sorted. The words are
// split as bash splits them: a ":" is a word of its own, without blanks around
// it in the line.
std::vector<std::string> Complete(const std::vector<std::string> &words, const fs::path &cwd)
{
    std::string line;
    for (size_t i = 0; i < words.size(); ++i)
        line += (i == 0 || words[i] == ":" || words[i - 1] == ":" ? "" : " ") + words[i];
    // The line becomes $1 and COMP_LINE, and the words that follow become COMP_WORDS. The last
    // word is the one being completed, at the end of the line.
    const std::string script = ". /usr/share/bash-completion/bash_completion && . " KVCTL_COMPLETION " && "
                               "COMP_LINE=$1; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                               "COMP_POINT=${#COMP_LINE}; _kvctl; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> argv = {"/bin/bash", "-c", script, "bash", line};
    argv.insert(argv.end(), words.begin(), words.end());
    const Outcome r = RunProgram(argv, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

class KvctlCompletion : public Kvctl {
protected:
    void SetUp() override
    {
        // The skip comes before Kvctl::SetUp, so no temporary tree is created for a skipped test.
        if (!fs::exists("/usr/share/bash-completion/bash_completion") || !fs::exists("/bin/bash"))
            GTEST_SKIP() << "bash-completion is not installed";
        Kvctl::SetUp();
    }
};

TEST_F(KvctlCompletion, CommandsOptionsFoldersAndLocalFolders)
{
    EXPECT_EQ(Complete({KVCTL, "sy"}, here), Names({"sync"}));
    EXPECT_EQ(Complete({KVCTL, "--js"}, here), Names({"--json"}));
    EXPECT_EQ(Complete({KVCTL, "-t", "100", "--json", "ls", "s"}, here), Names({"setup", "system"}));
    fs::create_directories(here / "sub");
    WriteText(here / "file.txt", "");
    // After the device folder, sync wants a local folder, so only the subfolder is offered and not
    // file.txt.
    EXPECT_EQ(Complete({KVCTL, "sync", "--dry-run", "log", ""}, here), Names({"sub"}));
    EXPECT_EQ(Complete({KVCTL, "put", "fi"}, here), Names({"file.txt"}));
}

TEST_F(KvctlCompletion, PortNamesAreQuotedAndNeverRunAsShellCode)
{
    // The completion runs the kvctl it completes for; this one knows names with blanks and
    // shell syntax, as a Bluetooth device in reach may call itself.
    const fs::path fake = base / "kvctl";
    // The fake prints port entries separated by a tab and device names that contain a blank and
    // command substitution. Offers are escaped with backslashes, and the missing "pwned" file
    // shows that no offered text was run.
    WriteText(fake, "#!/bin/sh\n"
                    "case \"$1\" in\n"
                    "ports) printf '/dev/ttyUSB0 [Qel Virtual COM]\\t/dev/serial/by-id/usb-Qel_KV-if00\\n"
                    "/dev/ttyS0\\n' ;;\n"
                    "devices) printf 'RB-KV 4711\\nKV-$(touch pwned)\\n' ;;\n"
                    "esac\n");
    ::chmod(fake.c_str(), 0755);
    EXPECT_EQ(Complete({fake.string(), "-p", "/dev/"}, here),
              Names({"/dev/serial/by-id/usb-Qel_KV-if00", "/dev/ttyS0", "/dev/ttyUSB0"}));
    EXPECT_EQ(Complete({fake.string(), "-p", "RB"}, here), Names({"RB-KV\\ 4711"}));
    // A word that already contains an escaped blank still matches the device name.
    EXPECT_EQ(Complete({fake.string(), "unpair", "RB-KV\\ 4"}, here), Names({"RB-KV\\ 4711"}));
    EXPECT_EQ(Complete({fake.string(), "--port", "KV"}, here), Names({"KV-\\$\\(touch\\ pwned\\)"}));
    EXPECT_FALSE(fs::exists(here / "pwned"));
}

TEST_F(KvctlCompletion, DeviceFilesComeFromTheDeviceOnceThePortIsKnown)
{
    StartDevice();
    EXPECT_EQ(Complete({KVCTL, "-p", devsim->path(), "get", "/Log/"}, here), Names({"/Log/l.log"}));
    // Names already on the command line are still offered: rm completion lists the folders and
    // a.txt.
    EXPECT_EQ(Complete({KVCTL, "-p", devsim->path(), "rm", "a.txt", ""}, here),
              Names({"/FW/", "/Log/", "/Setup/", "a.txt"}));
    EXPECT_EQ(Complete({KVCTL, "-p", devsim->path(), "firmware", "/FW/U"}, here), Names({"/FW/Update.cry"}));
    // Without a port the completion cannot ask the device, so it offers only the fixed folder
    // names.
    EXPECT_EQ(Complete({KVCTL, "get", "/L"}, here), Names({"/Log/"})) << "without a port only the folders";
    // A port with its device address: bash splits the words at the colon.
    EXPECT_EQ(Complete({KVCTL, "-p", devsim->path(), ":", "1", "get", "/Log/"}, here), Names({"/Log/l.log"}));
}

}  // namespace
