// The transport over real pipes: frames arriving byte by byte or several per
// read, and many threads sending at once without interleaving frames.
#include "lsp/Transport.hpp"

#include "lsp/Framing.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace lsp {
namespace {

// Owns both ends of a pipe. The transport is given bare descriptors, so a Pipe must outlive the
// transport that uses it. Resetting one end closes it before the scope does.
struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    read = UniqueFd(p[0]);
    write = UniqueFd(p[1]);
  }
};

// A write may take fewer bytes than offered, so it repeats with the rest until none are left.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns once every write end is closed, or on a read error. A caller has to close its write end,
// or this blocks for good.
std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(Transport, SplitAndJoinedReadsOverAPipe) {
  Pipe in, out;
  std::mutex m;
  std::vector<std::string> methods;
  {
    Transport t(in.read.get(), out.write.get(), nullptr);
    t.start([&](Message msg) {
      std::lock_guard lock(m);
      methods.push_back(std::get<NotificationMessage>(msg).method);
    });
    std::string a = encodeFrame(R"({"jsonrpc":"2.0","method":"a"})");
    // The pauses give the reader time to see the bytes one by one, so the frame is split inside
    // the header, the separator and the body.
    for (char c : a) { // one byte per read
      writeAll(in.write.get(), std::string_view(&c, 1));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The opposite case: two frames in one write, where a single read may hold both and neither
    // may be lost.
    writeAll(in.write.get(), encodeFrame(R"({"jsonrpc":"2.0","method":"b"})") +
                                 encodeFrame(R"({"jsonrpc":"2.0","method":"c"})"));
    // Without this the reader would go on waiting for input and waitForReader() would not return.
    in.write = UniqueFd(); // end of input
    t.waitForReader();
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Transport, ConcurrentSendsWriteWholeFrames) {
  Pipe in, out;
  constexpr int threads = 8, each = 300;
  std::string received;
  // Has to read while the senders run: 8 * 300 messages with 500 bytes of padding exceed 1,200,000
  // bytes, far more than a pipe usually holds.
  std::jthread drain([&] { received = readToEnd(out.read.get()); });
  {
    Transport t(in.read.get(), out.write.get(), nullptr);
    t.start(nullptr);
    std::vector<std::jthread> senders;
    for (int k = 0; k < threads; ++k)
      senders.emplace_back([&t, k] {
        for (int i = 0; i < each; ++i)
          t.send(Json{{"jsonrpc", "2.0"},
                      {"method", "m"},
                      {"params", {{"k", k}, {"i", i}, {"pad", std::string(500, 'x')}}}});
      });
    // Destroying the jthreads joins them, so all messages have been handed over before the flush.
    senders.clear();
    t.flush();
    t.stop();
  }
  // Ends readToEnd(); received may be touched only after the join that follows.
  out.write = UniqueFd();
  drain.join();
  FrameDecoder d;
  d.feed(received);
  // The next expected i for each sender. Order is promised within a sender, not between senders.
  std::vector<int> next(threads, 0);
  int frames = 0;
  while (auto e = d.next()) {
    auto* f = std::get_if<Frame>(&*e);
    ASSERT_NE(f, nullptr);
    Json j = Json::parse(f->body);
    int k = j["params"]["k"], i = j["params"]["i"];
    EXPECT_EQ(i, next[k]++) << "one sender's messages stay in order";
    ++frames;
  }
  EXPECT_EQ(frames, threads * each);
  EXPECT_FALSE(d.hasPartial());
}

// A client that stops reading: the messages the pipe and the queue's bound
// hold are taken, the sender then waits (logged once a stall), and every
// message is written in order once the client reads again.
TEST(Transport, AClientThatStopsReadingHoldsSendersAtTheQueuesBound) {
  Pipe in, out;
  constexpr int total = 200;
  // Each message is a little over 10000 bytes, so about 26 of them fill the bound of 262144.
  constexpr std::size_t pad = 10000, bound = 256 * 1024;
  std::mutex m;
  std::vector<std::string> logs;
  Transport t(
      in.read.get(), out.write.get(),
      [&](const LogMessage& l) {
        std::lock_guard lock(m);
        logs.push_back(l.text);
      },
      bound);
  t.start(nullptr);
  // Counted after send() returns, so a message whose sender is still held is not included.
  std::atomic<int> sent{0};
  std::jthread sender([&] {
    for (int i = 0; i < total; ++i) {
      t.send(Json{{"jsonrpc", "2.0"},
                  {"method", "m"},
                  {"params", {{"i", i}, {"pad", std::string(pad, 'x')}}}});
      ++sent;
    }
  });
  auto stalled = [&] {
    std::lock_guard lock(m);
    return !logs.empty();
  };
  for (int waited = 0; !stalled() && waited < 10000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stalled());
  // Gives a sender that was not really held the time to run on and break the limits below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // At most the bound and what the pipe took, a frame each more.
  EXPECT_LT(sent.load(), static_cast<int>((bound + (1 << 20)) / pad));
  EXPECT_LT(sent.load(), total);

  std::string received;
  // Reading must start before the join, since the sender cannot finish until the pipe drains.
  std::jthread drain([&] { received = readToEnd(out.read.get()); });
  sender.join();
  t.flush();
  t.stop();
  // The transport lives to the end of the test here, so it is stopped before its output descriptor
  // is closed.
  out.write = UniqueFd();
  drain.join();
  FrameDecoder d;
  d.feed(received);
  int next = 0;
  while (auto e = d.next()) {
    auto* f = std::get_if<Frame>(&*e);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Json::parse(f->body)["params"]["i"], next++);
  }
  EXPECT_EQ(next, total);
  std::lock_guard lock(m);
  for (const auto& l : logs)
    EXPECT_TRUE(l.starts_with("The client is not reading: ")) << l;
}

} // namespace
} // namespace lsp
