// Reader and writer threads of the JSON-RPC transport.
#include "lsp/Transport.hpp"

#include "lsp/Framing.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace lsp {

// Carries framed messages between two descriptors with one thread per direction. The reader polls
// the input, feeds a decoder and hands each decoded message to the callback, while senders append
// frames to a bounded queue that the writer drains. writeMutex_ guards the queue, its byte count
// and its flags, and writeCv_ serves the writer, blocked senders and flush() alike. The two sides
// end separately: stop() ends the reader through a flag and a wake pipe, and closing_, set in the
// destructor, ends the writer once the queue is empty.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // On self-move the descriptor would be closed and its stale number stored again, to be closed a
  // second time later.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Transport::Transport(int inFd, int outFd, LogSink log, std::size_t queueBound)
    : inFd_(inFd), outFd_(outFd), log_(std::move(log)), queueBound_(queueBound) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  wakeRead_ = UniqueFd(fds[0]);
  wakeWrite_ = UniqueFd(fds[1]);
}

Transport::~Transport() {
  // The reader goes first because its callback may still queue answers, and it may be waiting in
  // sendText for room that only a running writer can make.
  stop();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(writeMutex_);
    // Set under the mutex so that the writer cannot test its condition, miss the change and then
    // sleep through the notification.
    closing_ = true;
  }
  writeCv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Transport::log(Severity s, std::string text) const {
  if (log_) log_(LogMessage{s, std::move(text)});
}

void Transport::start(OnMessage onMessage) {
  // Stored before the threads exist, so the reader can use it without a lock.
  onMessage_ = std::move(onMessage);
  writer_ = std::jthread([this](std::stop_token st) { writeLoop(st); });
  reader_ = std::jthread([this](std::stop_token st) { readLoop(st); });
}

void Transport::send(const Json& message) {
  // Replacement of invalid UTF-8 keeps one bad string from killing the stream.
  sendText(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Transport::sendText(std::string body) {
  std::string frame = encodeFrame(body);
  {
    std::unique_lock lock(writeMutex_);
    // With a bound of 100 and 80 bytes queued, a 30-byte frame waits (110 > 100), but a 500-byte
    // frame on an empty queue is taken at once. A failed or closing transport releases waiting
    // senders.
    auto full = [&] {
      return !outgoing_.empty() && queuedBytes_ + frame.size() > queueBound_ && !writeFailed_ &&
             !closing_;
    };
    if (full() && !stallLogged_) {
      // Set before unlocking, so other senders that stall meanwhile do not log too. The sink runs
      // without the lock, and the wait below tests the condition afresh.
      stallLogged_ = true;
      std::size_t queued = queuedBytes_;
      lock.unlock();
      log(Severity::Warning, "The client is not reading: " + std::to_string(queued) +
                                 " bytes of messages wait to be written; senders wait for it");
      lock.lock();
    }
    writeCv_.wait(lock, [&] { return !full(); });
    if (writeFailed_) return;
    queuedBytes_ += frame.size();
    outgoing_.push_back(std::move(frame));
  }
  // notify_one could wake another sender or a flush() instead of the writer, as they share the
  // condition variable.
  writeCv_.notify_all();
}

void Transport::stop() {
  // Only the first call writes. The byte is never read, so the pipe stays readable and the wake-up
  // cannot be lost.
  if (stopping_.exchange(true)) return;
  char c = 1;
  // The pipe is non-blocking; a full pipe already wakes the reader.
  [[maybe_unused]] auto n = ::write(wakeWrite_.get(), &c, 1);
}

void Transport::waitForReader() {
  std::unique_lock lock(readerMutex_);
  readerCv_.wait(lock, [&] { return readerDone_; });
}

void Transport::flush() {
  std::unique_lock lock(writeMutex_);
  // An empty queue is not enough: the writer takes a frame out before writing it, and writing_
  // covers that gap.
  writeCv_.wait(lock, [&] { return (outgoing_.empty() && !writing_) || writeFailed_; });
}

void Transport::readLoop(std::stop_token st) {
  FrameDecoder decoder;
  char buf[64 * 1024];
  while (!st.stop_requested() && !stopping_) {
    // poll has no timeout, and a stop token cannot interrupt it; the wake pipe in the second slot
    // does.
    pollfd fds[2] = {{inFd_, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      log(Severity::Error, std::string("poll on input failed: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    // Hang-up and error events also go on to read(), which reports them as end of input or as an
    // errno.
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(inFd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      log(Severity::Error, std::string("read from input failed: ") + std::strerror(errno));
      break;
    }
    if (n == 0) {
      if (decoder.hasPartial()) log(Severity::Warning, "Input ended inside a message");
      break;
    }
    decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    // One read may complete several messages or none, so everything ready is drained before
    // polling again.
    while (auto ev = decoder.next()) {
      if (auto* err = std::get_if<FramingError>(&*ev)) {
        // No id can be known from a broken header: there is nobody to answer.
        log(Severity::Error, "Framing error: " + err->message);
        continue;
      }
      handleBody(std::move(std::get<Frame>(*ev).body));
      // Leaves the inner loop only; the outer condition then ends the thread, and frames not yet
      // handled are dropped.
      if (stopping_) break;
    }
  }
  {
    std::lock_guard lock(readerMutex_);
    readerDone_ = true;
  }
  readerCv_.notify_all();
}

void Transport::handleBody(std::string body) {
  auto parseError = [&](std::string why) {
    log(Severity::Error, "Parse error: " + why);
    send(
        encodeResponse(std::nullopt, ResponseError(ErrorCodes::ParseError, "Parse error: " + why)));
  };
  auto decoded = decodeMessageBody(body);
  if (auto* unreadable = std::get_if<UnreadableBody>(&decoded)) return parseError(unreadable->why);
  if (auto* bad = std::get_if<InvalidMessage>(&decoded)) {
    log(Severity::Error, "Invalid message: " + bad->error.message);
    if (bad->answer) send(encodeResponse(bad->id, bad->error));
    return;
  }
  if (!onMessage_) return;
  try {
    // Runs on the reader thread, so no further input is read until the callback returns.
    onMessage_(std::move(std::get<Message>(decoded)));
  } catch (const std::exception& e) {
    // Handlers are guarded by the server; this keeps the reader alive whatever happens.
    log(Severity::Error, std::string("Message handling failed: ") + e.what());
  }
}

void Transport::writeLoop(std::stop_token) {
  // A closed peer must show as EPIPE here, not kill the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // The mask applies to this thread alone, which is enough because the output is written only
  // here.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    std::string frame;
    {
      std::unique_lock lock(writeMutex_);
      writeCv_.wait(lock, [&] { return !outgoing_.empty() || closing_; });
      // closing_ alone does not end the loop: frames still queued are written first.
      if (outgoing_.empty()) return;
      frame = std::move(outgoing_.front());
      outgoing_.pop_front();
      queuedBytes_ -= frame.size();
      // A stall ends once the queue has room again.
      if (queuedBytes_ <= queueBound_ / 2) stallLogged_ = false;
      // Set in the same locked section as the pop, so flush() never sees an empty queue and an
      // idle writer while a frame is in hand.
      writing_ = true;
    }
    writeCv_.notify_all();
    std::size_t off = 0;
    bool failed = false;
    while (off < frame.size()) {
      // write() may take only a part: if 600 of 1000 bytes go out, off becomes 600 and the next
      // call offers the remaining 400.
      ssize_t n = ::write(outFd_, frame.data() + off, frame.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Any error but EINTR ends the output for good, EAGAIN included, so outFd_ has to be in
        // blocking mode.
        log(Severity::Error, std::string("write to output failed: ") + std::strerror(errno));
        failed = true;
        break;
      }
      off += static_cast<std::size_t>(n);
    }
    {
      std::lock_guard lock(writeMutex_);
      writing_ = false;
      if (failed) {
        // Never reset: later messages are dropped in sendText, and blocked senders and flush()
        // return.
        writeFailed_ = true;
        outgoing_.clear();
        queuedBytes_ = 0;
      }
    }
    writeCv_.notify_all();
  }
}

} // namespace lsp
