// The index writer's queue and the lazily computed client capabilities.
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

void IndexQueue::push(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

std::optional<IndexQueue::Job> IndexQueue::pop(std::stop_token st) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, st, [&] { return !jobs_.empty(); })) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

std::size_t IndexQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

const lsp::ClientCapabilities& ShakeExtras::clientCapabilities() const {
  std::call_once(capabilitiesOnce_, [&] {
    capabilities_ = lspEnv ? lspEnv->clientCapabilities() : lsp::ClientCapabilities{};
  });
  return capabilities_;
}

} // namespace Ruvudizaraz::ODU::Core::Shake
