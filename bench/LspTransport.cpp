// Round trips of small requests through the lsp transport and server loop,
// over real pipes: one request at a time, and all 10,000 in flight at once.
#include "lsp/Framing.hpp"
#include "lsp/Server.hpp"
#include "lsp/Transport.hpp"

#include <benchmark/benchmark.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace lsp;

constexpr int kRequests = 10000;

// A server on its own thread and the client's ends of its pipes.
struct Connection {
  // Declared before the thread, so destroyed after it: the jthread asks the server to stop and
  // joins while the pipes are still open.
  UniqueFd serverIn, toServer, fromServer, serverOut;
  std::jthread server;
  FrameDecoder decoder;

  Connection() {
    int a[2], b[2];
    // Pipe a carries requests to the server and b the replies. Index 0 is the read end, 1 the
    // write end.
    if (::pipe(a) != 0 || ::pipe(b) != 0) std::abort();
    serverIn = UniqueFd(a[0]);
    toServer = UniqueFd(a[1]);
    fromServer = UniqueFd(b[0]);
    serverOut = UniqueFd(b[1]);
    ServerDefinition def;
    def.handlers = requestHandler("bench/echo", [](const Json& p, Responder r) { r.respond(p); });
    // The lambda keeps this, so a Connection must not move. It is mutable so that def can be moved
    // out of the capture.
    server = std::jthread([this, def = std::move(def)](std::stop_token st) mutable {
      runServer(serverIn.get(), serverOut.get(), nullptr, std::move(def), st);
    });
    // The handshake is completed here, outside the timing. Its reply is read at once so that it is
    // not taken for an echo.
    write(encodeFrame(
        R"({"jsonrpc":"2.0","id":-1,"method":"initialize","params":{"capabilities":{}}})"));
    readOne();
  }

  void write(const std::string& bytes) {
    std::size_t off = 0;
    // A pipe may accept only part of the bytes, so the rest is sent from off onwards.
    while (off < bytes.size()) {
      ssize_t n = ::write(toServer.get(), bytes.data() + off, bytes.size() - off);
      if (n <= 0) std::abort();
      off += static_cast<std::size_t>(n);
    }
  }

  std::string readOne() {
    char buf[65536];
    for (;;) {
      // Looks for a buffered frame before reading. One read can bring several frames, and with the
      // last reply already buffered, another read would block.
      if (auto e = decoder.next())
        if (auto* f = std::get_if<Frame>(&*e)) return f->body;
      ssize_t n = ::read(fromServer.get(), buf, sizeof buf);
      if (n <= 0) std::abort();
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
};

std::string requestFrame(int id) {
  return encodeFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"bench/echo","params":{"n":)" + std::to_string(id) + "}}");
}

void BM_SequentialRoundTrips(benchmark::State& state) {
  Connection c;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      c.write(requestFrame(i));
      benchmark::DoNotOptimize(c.readOne());
    }
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SequentialRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelinedRoundTrips(benchmark::State& state) {
  Connection c;
  for (auto _ : state) {
    // Writing needs its own thread. Pipes hold little: if no one read the replies, the server
    // would block on its output, stop reading, and block the writer too. write and readOne use
    // different members, so they need no lock.
    std::jthread writer([&] {
      for (int i = 0; i < kRequests; ++i)
        c.write(requestFrame(i));
    });
    for (int i = 0; i < kRequests; ++i)
      benchmark::DoNotOptimize(c.readOne());
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelinedRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
