// kvctl with network port names: a simulated device reached over TCP, and
// the messages that say why a network port could not be reached.
#include "NetworkTestSupport.h"

namespace {

using namespace nettest;
namespace fs = std::filesystem;

// kvctl's standard error and output, then its exit status on a line of its own.
std::string Kvctl(const std::string &args)
{
    return Shell(std::string(KVCTL) + " " + args + " 2>&1; echo \"status=$?\"");
}

TEST(KvctlNetwork, TalksToADeviceOverTcp)
{
    const fs::path root = fs::temp_directory_path() / ("kv-kvctl-net-" + std::to_string(::getpid()));
    fs::create_directories(root);
    Child devsim({KV_DEVSIM_PATH, "--root", root.string(), "--demo", "--listen", "127.0.0.1:0"}, true);
    devsim.Line();  // the pseudo-terminal
    const std::string name = devsim.Line();
    ASSERT_EQ(name.rfind("socket://", 0), 0u) << name;
    EXPECT_EQ(Kvctl("-p " + name + " ident"), "KV-LF/HF Sim 2.05\nstatus=0");
    fs::remove_all(root);
}

TEST(KvctlNetwork, SaysWhyANetworkPortCannotBeReached)
{
    const std::string refused = "socket://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const struct {
        std::string port;
        std::string output;
    } cases[] = {
        {refused, "kvctl: " + refused + ": connection refused (nothing listens on that port)\nstatus=1"},
        {"rfc2217://kv..invalid:4000",
         "kvctl: rfc2217://kv..invalid:4000: host name does not resolve (Name or service not known)\nstatus=1"},
        {"socket://127.0.0.1", "kvctl: socket://127.0.0.1: not a network port (rfc2217://HOST:PORT or "
                               "socket://HOST:PORT)\nstatus=1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Kvctl("-p '" + c.port + "' ident"), c.output);
}

}  // namespace
