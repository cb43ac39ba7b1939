// The client side of an LSP connection for tests: a server loop running on
// its own thread over pipes, and the framed messages it writes. Shared by
// the protocol layer's tests and libtessel's.
#pragma once

#include "lsp/Framing.hpp"
#include "lsp/JsonRpc.hpp"
#include "lsp/Transport.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace tessel_test {

using lsp::Json;

// Thread-safety: one test thread talks through it; the server runs on its own.
class LspTestClient {
public:
  // Runs serve(inFd, outFd, stop) on a thread; the descriptors stay ours.
  explicit LspTestClient(std::function<void(int, int, std::stop_token)> serve) {
    int a[2], b[2];
    EXPECT_EQ(::pipe(a), 0);
    EXPECT_EQ(::pipe(b), 0);
    serverIn_ = lsp::UniqueFd(a[0]);
    toServer_ = lsp::UniqueFd(a[1]);
    fromServer_ = lsp::UniqueFd(b[0]);
    serverOut_ = lsp::UniqueFd(b[1]);
    server_ = std::jthread([this, serve = std::move(serve)](std::stop_token st) {
      serve(serverIn_.get(), serverOut_.get(), st);
      serverOut_ = lsp::UniqueFd();
    });
  }
  // End of input ends the server loop; the thread is joined after.
  ~LspTestClient() { toServer_ = lsp::UniqueFd(); }

  // Bytes as they stand, framed or not.
  void raw(const std::string& bytes) {
    ASSERT_EQ(::write(toServer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void send(const Json& j) { raw(lsp::encodeFrame(j.dump())); }
  void notify(const std::string& method, Json params = Json::object()) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  void request(const Json& id, const std::string& method, Json params = Json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  }
  // initialize with the capabilities, its answer checked, then initialized.
  void initialize(Json capabilities = Json::object()) {
    request(
        0, "initialize",
        {{"processId", nullptr}, {"rootUri", "file:///tmp/proj"}, {"capabilities", capabilities}});
    Json r = next();
    ASSERT_EQ(r["id"], 0) << r.dump();
    ASSERT_TRUE(r.contains("result")) << r.dump();
    notify("initialized");
  }
  // End of input for the server.
  void closeInput() { toServer_ = lsp::UniqueFd(); }
  void respond(const Json& id, Json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  // The next message; null on end of input or timeout.
  Json next(int timeoutMs = 5000) {
    for (;;) {
      if (auto e = decoder_.next()) {
        if (auto* f = std::get_if<lsp::Frame>(&*e)) return Json::parse(f->body);
        continue;
      }
      pollfd p{fromServer_.get(), POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
      char buf[4096];
      ssize_t n = ::read(fromServer_.get(), buf, sizeof buf);
      if (n <= 0) return nullptr;
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  // The next message that satisfies the predicate (others are dropped, and
  // requests among them answered with null); null on timeout.
  Json nextWhere(const std::function<bool(const Json&)>& want, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return nullptr;
      Json m = next(static_cast<int>(left));
      if (m.is_null()) return m;
      if (want(m)) return m;
      if (m.contains("id") && m.contains("method")) respond(m["id"], nullptr);
    }
  }

private:
  lsp::UniqueFd serverIn_, toServer_, fromServer_, serverOut_;
  lsp::FrameDecoder decoder_;
  std::jthread server_;
};

} // namespace tessel_test
