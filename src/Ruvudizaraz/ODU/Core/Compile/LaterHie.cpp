// Extended interfaces written after their compile answered; see LaterHie.hpp.
#include "Ruvudizaraz/ODU/Core/Compile/LaterHie.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Publish.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "ghc/Binary.hpp"
#include "ghc/Worker.hpp"
#include "vesk-graph/Types.hpp"

namespace Ruvudizaraz::ODU::Core::Compile {

namespace fs = std::filesystem;

LaterHie::LaterHie(Parts parts, std::weak_ptr<LaterHies> registry)
    : parts_(std::move(parts)), registry_(std::move(registry)) {}

// A wait that is stopped throws before `call_once` is reached, so a later call can still finish
// the work. Concurrent callers block in `call_once` until the first is done, which is why `hie_`
// can then be read without a lock.
std::shared_ptr<const ghc::CompactHie> LaterHie::get(std::stop_token stop) const {
  auto written = parts_.worker->wait(stop);
  if (!written) throw vesk::graph::Cancelled();
  std::call_once(once_, [&] { finish(*written); });
  return hie_;
}

bool LaterHie::published(std::stop_token stop) const {
  get(stop);
  return published_;
}

void LaterHie::finish(bool written) const {
  auto explain = [&](const std::string& why) {
    if (parts_.explain) parts_.explain(why);
  };
  if (!written) {
    // GHC's own run writes it, as the compile would have.
    explain("the worker did not write the extended interface; the compile runs again");
    // If this run fails too, `hie_` stays null and `get` returns null.
    auto run = ghc::runProcess(parts_.plain, {});
    if (!run.exitedWith(0)) return;
  }
  auto bytes = ghc::readFileBytes(parts_.written.string());
  if (!bytes) return;
  const std::string md5 =
      md5Hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // Set before the registry is asked, so a superseded compile still gives its readers their own
  // content although it is not published.
  hie_ = std::make_shared<const ghc::CompactHie>(parts_.target.string(), std::move(bytes).value(),
                                                 parts_.names);
  auto registry = registry_.lock();
  if (!registry) return;
  published_ = registry->publishIfNewest(parts_.target, this, [&] {
    CompileOutputs from;
    from.hieFile = parts_.written;
    ghc::ModLocation to;
    to.hieFile = parts_.target;
    auto moved = publishCompileOutputs(from, to);
    if (!moved || !moved->hieFile) {
      explain("the extended interface was not published");
      return false;
    }
    if (parts_.published) parts_.published(parts_.target);
    // `setMemo` may run at the same time. Under this lock either the memo is already there and is
    // written here, or `setMemo` later finds the hash and writes it itself.
    std::lock_guard lock(memoMutex_);
    publishedMd5_ = md5;
    if (memo_)
      if (auto why = writePreparedMemo(*memo_, md5)) explain("no memo kept: " + *why);
    return true;
  });
  // Nothing the worker needs is held any longer.
  parts_.keep.reset();
}

void LaterHie::setMemo(PreparedMemo memo) const {
  std::lock_guard lock(memoMutex_);
  if (!publishedMd5_) {
    memo_ = std::move(memo);
    return;
  }
  if (auto why = writePreparedMemo(memo, *publishedMd5_))
    if (parts_.explain) parts_.explain("no memo kept: " + *why);
}

// The registration and the removal happen under the lock that `publishIfNewest` also holds, so an
// older compile cannot publish between them and leave its file behind.
void LaterHies::replace(const fs::path& target, const std::shared_ptr<const LaterHie>& next) {
  std::lock_guard lock(mutex_);
  if (next)
    newest_[target.string()] = next;
  else
    newest_.erase(target.string());
  std::error_code ec;
  fs::remove(target, ec);
}

// The lock is released before `get`, because finishing calls `publishIfNewest`, which locks the
// same mutex. An entry whose compile no longer exists is dropped, as nobody is left to publish it.
void LaterHies::settle(const fs::path& target, std::stop_token stop) {
  std::shared_ptr<const LaterHie> pending;
  {
    std::lock_guard lock(mutex_);
    auto it = newest_.find(target.string());
    if (it == newest_.end()) return;
    pending = it->second.lock();
    if (!pending) newest_.erase(it);
  }
  if (pending) pending->get(stop);
}

// `publish` runs with the lock held, so `replace` cannot supersede the compile halfway through.
// For the same reason `publish` must not call back into this registry.
bool LaterHies::publishIfNewest(const fs::path& target, const LaterHie* hie,
                                const std::function<bool()>& publish) {
  std::lock_guard lock(mutex_);
  auto it = newest_.find(target.string());
  if (it == newest_.end()) return false;
  auto newest = it->second.lock();
  if (newest.get() != hie) return false;
  bool done = publish();
  // Published or not, nothing is to come here any more.
  newest_.erase(it);
  return done;
}

std::shared_ptr<const ghc::CompactHie> compiledHie(const CompileResult& compiled,
                                                   std::stop_token stop) {
  if (compiled.hie) return compiled.hie;
  return compiled.hieLater ? compiled.hieLater->get(stop) : nullptr;
}

// A compile without a later file answers true at once; otherwise this waits, and may publish,
// through `published`.
bool hiePublished(const CompileResult& compiled, std::stop_token stop) {
  return !compiled.hieLater || compiled.hieLater->published(stop);
}

} // namespace Ruvudizaraz::ODU::Core::Compile
