// A simulated device on a real pseudo-terminal with an open link to it: the
// fixture of the command and copy tests. The device's file system lives in a
// fresh folder per test.
#pragma once

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "SDKApp.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Each test gets its own folder, simulator, pty server and open handle. SetUp builds them in
// dependency order: the folder, the simulator serving it, the server driving the simulator, then
// the port opened on the server's slave path.
class SimulatedLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        TheSDKApp().SetSettleDelay(0);
        // Parameterized test names contain '/', which is replaced so the name is a single path
        // component; the process id keeps concurrent test processes apart.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        root = fs::temp_directory_path() / ("kv-sim-" + std::to_string(::getpid()) + "-" + name);
        // This clears a leftover folder of the same name before the folder is created again.
        fs::remove_all(root);
        fs::create_directories(root);
        std::string error;
        ASSERT_TRUE(kvsim::PrepareDeviceRoot(root.string(), false, error)) << error;  // Log, FW, Setup
        sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = root.string()});
        server = std::make_unique<kvsim::PtyDeviceServer>(*sim, kvsim::PtyServerOptions{.baud = lineRate});
        ASSERT_TRUE(server->Start()) << server->LastError();
        handle = OpenPort(server->SlavePath().c_str(), 0, 0, timeoutMs);
        ASSERT_GT(handle, 0);
        // Drops the requests the open itself sent, so tests see only their own.
        sim->ClearRequests();
    }

    void TearDown() override
    {
        // Both are checked because a failed ASSERT in SetUp can leave them unset, and TearDown
        // still runs.
        if (handle > 0)
            ClosePort(handle);
        if (server)
            server->Stop();
        std::filesystem::remove_all(root);
    }

    // A device file with the bytes i & 0xFF.
    std::vector<uint8_t> PutDeviceFile(const std::string &name, size_t size)
    {
        std::vector<uint8_t> bytes(size);
        // Byte i is (i*7 + i/256) mod 256, giving 0, 7, 14 and 21 for i = 0 to 3. The i/256 term
        // shifts each 256-byte block by one, so the blocks are not copies of each other.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 7 + i / 256);
        std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(size));
        return bytes;
    }

    // Returns the command codes of the requests logged since the last ClearRequests, in the order
    // they were sent.
    std::vector<uint8_t> CommandsSent() const
    {
        std::vector<uint8_t> codes;
        for (const auto &r : sim->Requests())
            codes.push_back(r.command);
        return codes;
    }

    // SetUp reads timeoutMs and lineRate, so a derived fixture sets them in its constructor.
    int timeoutMs = 200;
    int lineRate = 0;  // the simulated line's baud, 0: unpaced
    std::filesystem::path root;
    std::unique_ptr<kvsim::DeviceSimulator> sim;
    std::unique_ptr<kvsim::PtyDeviceServer> server;
    // 0 means no port is open, since a successful OpenPort gives a positive handle.
    int handle = 0;
};

inline std::vector<uint8_t> ReadLocalFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
