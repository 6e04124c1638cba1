// The simulated device served on a real pseudo-terminal, talked to like a serial port.

#include "PtyDeviceServer.h"
#include "PtyTestClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace simtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PtyDeviceServerTest : public ::testing::Test {
 protected:
  PtyDeviceServerTest() : device_(kvsim::SimConfig{temp_.path().string()}) {}
  void SetUp() override {
    if (!HavePseudoTerminals()) GTEST_SKIP() << "no pseudo-terminals (/dev/ptmx)";
  }

  TempDir temp_;
  kvsim::DeviceSimulator device_;
};

TEST_F(PtyDeviceServerTest, AnswersIdentOnTheSlave) {
  kvsim::PtyDeviceServer server(device_);
  ASSERT_TRUE(server.Start()) << server.LastError();
  EXPECT_EQ(server.SlavePath().rfind("/dev/pts/", 0), 0u) << server.SlavePath();

  PtyClient client(server.SlavePath());
  ASSERT_TRUE(client.IsOpen());
  ASSERT_TRUE(client.Write({0x02, 0x01, 0xF0, 0x00, 0xF1}));
  const auto response = DecodeResponse(client.ReadFrame(3s));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 0);
  EXPECT_EQ(ToText(response->payload), "KV-LF/HF Sim 2.05");

  // A second client after the first has gone is served on the same line.
  {
    PtyClient again(server.SlavePath());
    const auto second = again.Transact(0xF0);
    ASSERT_TRUE(second);
    EXPECT_EQ(ToText(second->payload), "KV-LF/HF Sim 2.05");
  }
  server.Stop();
  EXPECT_EQ(server.SlavePath(), "");
}

TEST_F(PtyDeviceServerTest, CutLineHangsUpTheClient) {
  kvsim::PtyDeviceServer server(device_);
  ASSERT_TRUE(server.Start()) << server.LastError();
  PtyClient client(server.SlavePath());
  ASSERT_TRUE(client.Transact(0xF0));
  server.CutLine();
  EXPECT_FALSE(server.Serving());
  EXPECT_TRUE(client.WaitForHangUp(2s));

  // The same happens when the device is told to cut the line on the next request.
  ASSERT_TRUE(server.Start()) << server.LastError();
  PtyClient second(server.SlavePath());
  device_.InjectFault({kvsim::FaultKind::CutLine});
  ASSERT_TRUE(second.Write(RequestFrame(0xF0)));
  EXPECT_TRUE(second.WaitForHangUp(2s));
}

TEST_F(PtyDeviceServerTest, RestartDeliversTheAnswerThenComesBackOnANewLine) {
  kvsim::PtyDeviceServer server(device_, {.baud = 0, .restart_delay_ms = 30});
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> new_paths;
  server.OnNewPath([&](const std::string& path) {
    std::lock_guard lock(mutex);
    new_paths.push_back(path);
    cv.notify_all();
  });
  ASSERT_TRUE(server.Start()) << server.LastError();
  PtyClient client(server.SlavePath());

  device_.InjectFault({kvsim::FaultKind::Restart});
  const auto answer = client.Transact(0xF0);
  ASSERT_TRUE(answer) << "the answer before the restart was lost";
  EXPECT_TRUE(client.WaitForHangUp(2s));

  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 3s, [&] { return !new_paths.empty(); }));
  EXPECT_EQ(new_paths[0], server.SlavePath());
  lock.unlock();
  PtyClient reconnected(server.SlavePath());
  EXPECT_TRUE(reconnected.Transact(0xF0));
}

TEST_F(PtyDeviceServerTest, SplitAnswerWaitsBetweenItsParts) {
  kvsim::PtyDeviceServer server(device_);
  ASSERT_TRUE(server.Start()) << server.LastError();
  PtyClient client(server.SlavePath());
  device_.InjectFault({kvsim::FaultKind::Split, 1, 4, 150});
  // Timed from the request: a reader that wakes late for the first part
  // must not make the gap look shorter than it was.
  const auto sent = Clock::now();
  ASSERT_TRUE(client.Write(RequestFrame(0xF0)));

  // The first four bytes come at once, the rest not before 150 ms.
  Bytes all = client.ReadSome(2s);
  EXPECT_EQ(all.size(), 4u);
  while (!DecodeResponse(all) && Clock::now() - sent < 3s) {
    const Bytes more = client.ReadSome(2s);
    all.insert(all.end(), more.begin(), more.end());
  }
  const auto elapsed = Clock::now() - sent;
  EXPECT_TRUE(DecodeResponse(all));
  EXPECT_GE(elapsed, 150ms);
}

TEST_F(PtyDeviceServerTest, PacedLineTakesTenBitTimesPerByte) {
  // 2400 baud: the 5-byte request and the 22-byte answer need 27 * 10 / 2400 s = 112.5 ms.
  kvsim::PtyDeviceServer server(device_, {.baud = 2400});
  ASSERT_TRUE(server.Start()) << server.LastError();
  PtyClient client(server.SlavePath());
  const auto start = Clock::now();
  const auto response = client.Transact(0xF0);
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(response);
  EXPECT_EQ(ToText(response->payload), "KV-LF/HF Sim 2.05");
  EXPECT_GE(elapsed, 112ms);
  EXPECT_LT(elapsed, 1000ms);
}

}  // namespace
