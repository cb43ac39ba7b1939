// The JSON-RPC transport over a pair of file descriptors: one reader thread
// that decodes frames into messages, one writer thread that serialises every
// outgoing message. Faulty input is answered (or logged) here as JSON-RPC
// prescribes and never ends the loop; end of input does.
#pragma once

#include "lsp/JsonRpc.hpp"
#include "lsp/Log.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lsp {

// Owns a descriptor; closes it on destruction. Thread-safety: not shared.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

private:
  int fd_ = -1;
};

// Thread-safe: send() and stop() may be called from any thread; the message
// callback runs on the reader thread, one message at a time, in order.
class Transport {
public:
  using OnMessage = std::function<void(Message)>;

  // What the queue of unwritten messages may hold before a sender waits for
  // the client to read: a client that stops reading costs this much memory,
  // not all the server has.
  static constexpr std::size_t kDefaultQueueBound = std::size_t{64} << 20;

  // The descriptors stay owned by the caller and must outlive the transport.
  Transport(int inFd, int outFd, LogSink log, std::size_t queueBound = kDefaultQueueBound);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void start(OnMessage onMessage);
  // Queues one message; it is written whole, after every earlier one. Waits
  // while the queue holds its bound (a message alone is always taken), and
  // logs once per stall that the client is not reading.
  void send(const Json& message);
  // Queues one message already written as text (valid UTF-8 JSON).
  void sendText(std::string body);
  // Ends the reader at the next opportunity (also from the reader thread).
  void stop();
  // Blocks until the reader has ended: end of input, a read error or stop().
  void waitForReader();
  // Blocks until every queued message has been written (or writing failed).
  void flush();

private:
  void readLoop(std::stop_token st);
  void writeLoop(std::stop_token st);
  void handleBody(std::string body);
  void log(Severity s, std::string text) const;

  int inFd_;
  int outFd_;
  LogSink log_;
  OnMessage onMessage_;
  UniqueFd wakeRead_, wakeWrite_;
  std::atomic<bool> stopping_{false};

  std::mutex readerMutex_;
  std::condition_variable readerCv_;
  bool readerDone_ = false;

  std::mutex writeMutex_;
  std::condition_variable writeCv_;
  std::deque<std::string> outgoing_;
  std::size_t queueBound_;
  std::size_t queuedBytes_ = 0;
  bool stallLogged_ = false;
  bool writing_ = false;
  bool writeFailed_ = false;
  bool closing_ = false;

  std::jthread writer_;
  std::jthread reader_;
};

} // namespace lsp
