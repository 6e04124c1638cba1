// Links over the network, end to end through the entry points: a simulated
// device behind ser2net (Telnet with the COM-port option, and raw TCP), a
// far side that goes away, opens that fail, and servers that leave the
// COM-port requests unanswered.
#include "NetworkTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <netdb.h>

namespace {

using namespace nettest;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Ser2netDevice, Rfc2217SetsTheFarLineToTheDevicesBaud)
{
    const std::string stty = "stty -F " + server->SlavePath();
    // The line starts at 9600, which is also what ser2net's configuration
    // gives it: 19200 can only come from the link's request.
    Shell(stty + " 9600");
    ASSERT_EQ(Shell(stty + " speed"), "9600");
    handle = OpenPort(ser2net.TelnetName().c_str(), 1382400, 0, 1000);
    ASSERT_GT(handle, 0) << "OpenPortSystemError " << OpenPortSystemError();
    EXPECT_EQ(IsPortConnected(handle), 1);
    EXPECT_EQ(Shell(stty + " speed"), "19200");
    const std::string settings = " " + Shell(stty + " -a | tr ';\\n' '  '") + " ";
    for (const char *flag : {"cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"})
        EXPECT_NE(settings.find(std::string(" ") + flag + " "), std::string::npos) << flag << " in" << settings;
    char ident[32] = {};
    EXPECT_GT(ReadDeviceIdent(handle, ident, sizeof ident), 0);
    EXPECT_STREQ(ident, "KV-LF/HF Sim 2.05");
}

class EveryByteValue : public Ser2netDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(EveryByteValue, CrossesBothWaysUnchanged)
{
    // 0xFF is Telnet's escape and CR NUL its newline: both must come through
    // as they are, in each direction.
    handle = OpenPort((GetParam() ? ser2net.TelnetName() : ser2net.RawName()).c_str(), 0, 0, 1000);
    ASSERT_GT(handle, 0);
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 12; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(uint8_t(round % 2 ? 255 - b : b));
    const uint8_t tricky[] = {0xFF, 0xFF, '\r', 0x00, '\r', '\n', 0xFF, 0xF0, 0xFF, 0xFA};
    bytes.insert(bytes.end(), std::begin(tricky), std::end(tricky));
    std::ofstream(root / "up.bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));

    ASSERT_EQ(CopyFileToDevice(handle, (root / "up.bin").c_str(), "copy.bin"), 0) << GetLastLinkError(handle);
    EXPECT_EQ(ReadFile(root / "device" / "copy.bin"), bytes);
    ASSERT_EQ(CopyFileFromDevice(handle, "copy.bin", (root / "down.bin").c_str()), 0) << GetLastLinkError(handle);
    EXPECT_EQ(ReadFile(root / "down.bin"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Schemes, EveryByteValue, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "rfc2217" : "socket"; });

class FarSideGoesAway : public Ser2netDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(FarSideGoesAway, NextCommandFailsAtOnceAndTheLinkIsDisconnected)
{
    constexpr int kTimeoutMs = 5000;
    handle = OpenPort((GetParam() ? ser2net.TelnetName() : ser2net.RawName()).c_str(), 0, 0, kTimeoutMs);
    ASSERT_GT(handle, 0);
    ser2net.process.Stop();  // the server closes its connections

    const auto t0 = Clock::now();
    char ident[32];
    EXPECT_EQ(ReadDeviceIdent(handle, ident, sizeof ident), -1);
    // Not after the time-out: the connection is known to be gone.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(kTimeoutMs / 2));
    EXPECT_EQ(IsPortConnected(handle), 0);
    EXPECT_EQ(GetLastLinkError(handle), 3);
    EXPECT_EQ(ClosePort(handle), -1);
    handle = 0;
}

INSTANTIATE_TEST_SUITE_P(Schemes, FarSideGoesAway, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "rfc2217" : "socket"; });

// A loopback listener that takes no connection: once its backlog is full,
// the kernel drops further connection requests, like a host that does not
// answer.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers_.push_back(c);
        }
    }
    ~SilentListener()
    {
        for (int c : fillers_)
            ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(NetworkOpen, FailuresSayWhichAndStayWithinTheOpensBound)
{
    SilentListener silent;
    const int unused = FreeLoopbackPort();
    struct Case {
        std::string name;
        int systemError;
    };
    // "kv..invalid" fails in the resolver itself (an empty label), so no
    // query leaves the machine.
    const Case cases[] = {
        {"socket://127.0.0.1:" + std::to_string(unused), ECONNREFUSED},
        {"rfc2217://127.0.0.1:" + std::to_string(unused), ECONNREFUSED},
        {"rfc2217://kv..invalid:4000", EAI_NONAME},
        {"socket://127.0.0.1:" + std::to_string(silent.Port()), ETIMEDOUT},
        {"socket://127.0.0.1", EINVAL},
    };
    for (const Case &c : cases) {
        const auto t0 = Clock::now();
        EXPECT_EQ(OpenPort(c.name.c_str(), 0, 0, 500), -1) << c.name;
        EXPECT_EQ(OpenPortSystemError(), c.systemError) << c.name;
        // The lookup and the connection together have 3 s.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(4000)) << c.name;
    }
}

// A Telnet server in front of an in-process device that does with the
// COM-port option only what it is told: take it and never answer a
// request, refuse it, or say nothing at all.
class StubbornServer {
public:
    enum class Mode { TakeButNeverAnswer, Refuse, Mute };

    StubbornServer(Mode mode, kvsim::DeviceSimulator &device) : mode_(mode), device_(device)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listen_, 1);
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StubbornServer()
    {
        ::shutdown(listen_, SHUT_RDWR);
        if (client_ >= 0)
            ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        if (client_ >= 0)
            ::close(client_);
    }
    std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // The COM-port requests received, each without IAC SB and IAC SE.
    std::vector<std::vector<uint8_t>> Requests() const
    {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    void Serve()
    {
        client_ = ::accept(listen_, nullptr, nullptr);
        if (client_ < 0)
            return;
        uint8_t buf[4096];
        enum { Data, Iac, Verb, Sb, SbIac } state = Data;
        uint8_t verb = 0;
        std::vector<uint8_t> sb;
        for (;;) {
            const ssize_t n = ::read(client_, buf, sizeof buf);
            if (n <= 0)
                return;
            std::vector<uint8_t> data, reply;
            for (ssize_t i = 0; i < n; ++i) {
                const uint8_t b = buf[i];
                switch (state) {
                case Data:
                    if (b == 255)
                        state = Iac;
                    else
                        data.push_back(b);
                    break;
                case Iac:
                    if (b == 250)
                        sb.clear();
                    state = b == 255 ? (data.push_back(b), Data) : b == 250 ? Sb : b >= 251 ? (verb = b, Verb) : Data;
                    break;
                case Verb:
                    if (b == 44 && verb == 251 && mode_ != Mode::Mute)
                        reply.insert(reply.end(), {255, uint8_t(mode_ == Mode::Refuse ? 254 : 253), 44});
                    state = Data;
                    break;
                case Sb:
                    if (b != 255)
                        sb.push_back(b);
                    state = b == 255 ? SbIac : Sb;
                    break;
                case SbIac:
                    if (b == 240) {
                        std::lock_guard lock(lock_);
                        requests_.push_back(sb);
                    } else {
                        sb.push_back(b);
                    }
                    state = b == 240 ? Data : Sb;
                    break;
                }
            }
            for (const auto &chunk : device_.Feed(data).chunks)
                for (uint8_t b : chunk.bytes) {
                    reply.push_back(b);
                    if (b == 255)
                        reply.push_back(b);
                }
            if (!reply.empty() && ::write(client_, reply.data(), reply.size()) < 0)
                return;
        }
    }

    Mode mode_;
    kvsim::DeviceSimulator &device_;
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<std::vector<uint8_t>> requests_;
    std::thread thread_;
};

class UnansweredRequests : public ::testing::TestWithParam<StubbornServer::Mode> {};

TEST_P(UnansweredRequests, CostOnlyAShortWait)
{
    TheSDKApp().SetSettleDelay(0);
    const fs::path root = fs::temp_directory_path() / ("kv-net-stubborn-" + std::to_string(::getpid()));
    fs::create_directories(root);
    kvsim::DeviceSimulator device(kvsim::SimConfig{.root = root.string()});
    StubbornServer server(GetParam(), device);

    const auto t0 = Clock::now();
    const int handle = OpenPort(server.Name().c_str(), 0, 0, 500);
    const auto took = Clock::now() - t0;
    ASSERT_GT(handle, 0) << OpenPortSystemError();
    // Two short waits at most (the option, then the answers), far below
    // the 3 s a connection may take.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // Requests go only to a server that took the option.
    EXPECT_EQ(server.Requests().empty(), GetParam() != StubbornServer::Mode::TakeButNeverAnswer);
    char ident[32] = {};
    EXPECT_GT(ReadDeviceIdent(handle, ident, sizeof ident), 0);
    ClosePort(handle);
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Servers, UnansweredRequests,
                         ::testing::Values(StubbornServer::Mode::TakeButNeverAnswer, StubbornServer::Mode::Refuse,
                                           StubbornServer::Mode::Mute),
                         [](const auto &info) {
                             switch (info.param) {
                             case StubbornServer::Mode::TakeButNeverAnswer: return "TakesTheOptionNeverAnswers";
                             case StubbornServer::Mode::Refuse: return "RefusesTheOption";
                             default: return "SaysNothing";
                             }
                         });

struct FramingCase {
    int parity;
    uint8_t parityValue;  // 1 none, 2 odd, 3 even
    uint8_t stopSize;
};

class FarLineRequests : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FarLineRequests, SetTheDevicesLineAndPurge)
{
    TheSDKApp().SetSettleDelay(0);
    const fs::path root = fs::temp_directory_path() / ("kv-net-requests-" + std::to_string(::getpid()));
    fs::create_directories(root);
    kvsim::DeviceSimulator device(kvsim::SimConfig{.root = root.string()});
    StubbornServer server(StubbornServer::Mode::TakeButNeverAnswer, device);
    const int handle = OpenPort(server.Name().c_str(), 1382400, GetParam().parity, 500);
    ASSERT_GT(handle, 0);
    using R = std::vector<uint8_t>;
    const std::vector<R> wanted{
        R{44, 1, 0, 0, 0x4B, 0x00},              // 19200 baud
        R{44, 2, 8},                             // 8 data bits
        R{44, 3, GetParam().parityValue},
        R{44, 4, GetParam().stopSize},
        R{44, 5, 1},                             // no flow control out
        R{44, 5, 14},                            // nor in
        R{44, 12, 3},                            // purge both ways
    };
    const auto requests = server.Requests();
    for (const R &request : wanted)
        EXPECT_NE(std::find(requests.begin(), requests.end(), request), requests.end())
            << "request " << int(request[1]) << " missing or different";
    // The purge comes after the line's settings.
    EXPECT_EQ(requests.back(), wanted.back());
    ClosePort(handle);
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(ParityModes, FarLineRequests,
                         ::testing::Values(FramingCase{0, 1, 1}, FramingCase{1, 3, 1}, FramingCase{2, 2, 1},
                                           FramingCase{3, 1, 2}, FramingCase{7, 1, 1}),
                         [](const auto &info) { return "mode" + std::to_string(info.param.parity); });

TEST(DevsimListen, DeviceIsReachedOverTcpUntilItsLineIsCut)
{
    TheSDKApp().SetSettleDelay(0);
    const fs::path root = fs::temp_directory_path() / ("kv-net-listen-" + std::to_string(::getpid()));
    fs::create_directories(root);
    for (const char *address : {"127.0.0.1:0", "[::1]:0"}) {
        SCOPED_TRACE(address);
        Child devsim({KV_DEVSIM_PATH, "--root", root.string(), "--listen", address, "--fault-input"}, true);
        const std::string pty = devsim.Line();
        const std::string name = devsim.Line();
        ASSERT_EQ(pty.rfind("/dev/", 0), 0u) << pty;
        ASSERT_EQ(name.rfind("socket://", 0), 0u) << name;
        const int handle = OpenPort(name.c_str(), 0, 0, 1000);
        ASSERT_GT(handle, 0) << OpenPortSystemError();
        char ident[32] = {};
        EXPECT_GT(ReadDeviceIdent(handle, ident, sizeof ident), 0);
        // One client at a time, as with a serial port.
        EXPECT_EQ(OpenPort(name.c_str(), 0, 0, 300), -11);

        // The fault reaches the device through its standard input: the
        // first request after it has arrived cuts the line.
        devsim.Send("cut-line");
        int tries = 0;
        while (ReadDeviceIdent(handle, ident, sizeof ident) > 0 && ++tries < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LT(tries, 50);
        EXPECT_EQ(IsPortConnected(handle), 0);
        EXPECT_EQ(ReadDeviceIdent(handle, ident, sizeof ident), -1);
        EXPECT_EQ(GetLastLinkError(handle), 3);
    }
    fs::remove_all(root);
}

}  // namespace
