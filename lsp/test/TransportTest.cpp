// The transport over real pipes: frames arriving byte by byte or several per
// read, and many threads sending at once without interleaving frames.
#include "lsp/Transport.hpp"

#include "lsp/Framing.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace lsp {
namespace {

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    read = UniqueFd(p[0]);
    write = UniqueFd(p[1]);
  }
};

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<std::size_t>(n));
  }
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
    for (char c : a) { // one byte per read
      writeAll(in.write.get(), std::string_view(&c, 1));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writeAll(in.write.get(), encodeFrame(R"({"jsonrpc":"2.0","method":"b"})") +
                                 encodeFrame(R"({"jsonrpc":"2.0","method":"c"})"));
    in.write = UniqueFd(); // end of input
    t.waitForReader();
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Transport, ConcurrentSendsWriteWholeFrames) {
  Pipe in, out;
  constexpr int threads = 8, each = 300;
  std::string received;
  std::jthread drain([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out.read.get(), buf, sizeof buf)) > 0)
      received.append(buf, static_cast<std::size_t>(n));
  });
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
    senders.clear();
    t.flush();
    t.stop();
  }
  out.write = UniqueFd();
  drain.join();
  FrameDecoder d;
  d.feed(received);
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

} // namespace
} // namespace lsp
