// Extended interfaces written after their compile has answered. Writing a
// module's `.hie` is about two fifths of its compile, and neither its
// importers (they read the interface) nor its messages wait for it: a
// compile on a worker answers once the interface is written, is published
// without its `.hie`, and the `.hie` follows. Whoever reads it waits for it;
// the first reader publishes it and writes the compile's memo.
//
// Per published place, only the newest compile's `.hie` is published: a
// compile that publishes an interface removes the `.hie` there (it belongs
// to the interface replaced) and supersedes any compile whose `.hie` is
// still to come, so that a stopped server never leaves a current interface
// beside an old `.hie`, and a late writer never puts an old one over a new.
//
// Thread-safety: both classes may be used from any thread.
#pragma once

#include "Ruvudizaraz/ODU/Core/Compile/CompileMemo.hpp"
#include "ghc/HieCompact.hpp"
#include "ghc/Process.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ghc {
class LaterOutputs;
class NameCache;
} // namespace ghc

namespace Ruvudizaraz::ODU::Core {
struct CompileResult;
}

namespace Ruvudizaraz::ODU::Core::Compile {

class LaterHies;

class LaterHie {
public:
  struct Parts {
    std::shared_ptr<ghc::LaterOutputs> worker;
    std::filesystem::path written; // where the worker writes it
    std::filesystem::path target;  // where it is published
    // What must outlive the worker's writing: the scratch place it writes
    // in and the copy of the source it reads.
    std::shared_ptr<const void> keep;
    // The compile as a plain process, run should the worker not write it.
    ghc::ProcessSpec plain;
    std::shared_ptr<ghc::NameCache> names;
    std::function<void(const std::filesystem::path&)> published;
    std::function<void(const std::string&)> explain;
  };
  LaterHie(Parts parts, std::weak_ptr<LaterHies> registry);

  // Waits for the file; the first call publishes it (unless superseded).
  // None when neither the worker nor the plain run wrote it. A waiting
  // rule's restart does not wait for a worker: `stop` ends the wait
  // (vesk::graph::Cancelled).
  std::shared_ptr<const ghc::CompactHie> get(std::stop_token stop = {}) const;
  // After get: whether this compile's file is the one published.
  bool published(std::stop_token stop = {}) const;
  // The compile's memo, written once the file is published (at once when
  // it is already).
  void setMemo(PreparedMemo memo) const;

private:
  // `written`: whether the worker wrote the file.
  void finish(bool written) const;

  mutable std::once_flag once_;
  mutable Parts parts_;
  std::weak_ptr<LaterHies> registry_;
  mutable std::shared_ptr<const ghc::CompactHie> hie_;
  mutable bool published_ = false;
  mutable std::mutex memoMutex_;
  mutable std::optional<PreparedMemo> memo_;
  mutable std::optional<std::string> publishedMd5_;
};

class LaterHies : public std::enable_shared_from_this<LaterHies> {
public:
  // Makes `next` the compile whose `.hie` is published at `target` (none:
  // a compile that publishes its own at once), and removes the one there;
  // called before the compile's interface is published.
  void replace(const std::filesystem::path& target, const std::shared_ptr<const LaterHie>& next);
  // Waits for (and publishes) the `.hie` still to come at `target`, if any:
  // before the published one is read or checked. `stop` as for get.
  void settle(const std::filesystem::path& target, std::stop_token stop = {});

private:
  friend class LaterHie;
  // Runs `publish` while `hie` is the newest for `target`; false otherwise.
  bool publishIfNewest(const std::filesystem::path& target, const LaterHie* hie,
                       const std::function<bool()>& publish);

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<const LaterHie>> newest_;
};

// The compile's extended interface: as read, or waited for (`stop` as for
// LaterHie::get).
std::shared_ptr<const ghc::CompactHie> compiledHie(const CompileResult& compiled,
                                                   std::stop_token stop = {});
// Whether it is the one published at the compile's place (the newest).
bool hiePublished(const CompileResult& compiled, std::stop_token stop = {});

} // namespace Ruvudizaraz::ODU::Core::Compile
