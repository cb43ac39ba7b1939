// The documentation-map and bindings rules; see Docs.hpp.
#include "Ruvudizaraz/ODU/Core/Rules/Docs.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"
#include "ghc/IfaceCache.hpp"

#include <memory>
#include <mutex>

namespace Ruvudizaraz::ODU::Core {

namespace {

// The decoded interfaces the documentation lookups read, shared by every run
// of the rule and keyed to the IDE's name cache (the names looked up must
// come from the cache that read the interfaces). Thread-safety: `forNames`
// may be called from any thread; the cache it gives is thread-safe.
class DocInterfaces {
public:
  std::shared_ptr<ghc::IfaceCache> forNames(const std::shared_ptr<ghc::NameCache>& names) {
    std::lock_guard lock(mutex_);
    if (!held_ || held_->names != names) held_ = std::make_shared<Held>(names);
    // The cache refers to the name cache: the pointer keeps both alive.
    return std::shared_ptr<ghc::IfaceCache>(held_, &held_->cache);
  }

private:
  struct Held {
    explicit Held(std::shared_ptr<ghc::NameCache> n) : names(std::move(n)), cache(*names) {}
    std::shared_ptr<ghc::NameCache> names;
    ghc::IfaceCache cache;
  };
  std::mutex mutex_;
  std::shared_ptr<Held> held_;
};

} // namespace

vesk::graph::Rules getDocMapRule(vesk::plugin::Recorder<Log> recorder) {
  auto interfaces = std::make_shared<DocInterfaces>();
  return Shake::define<GetDocMap>(
      shakeRecorder(std::move(recorder)),
      [interfaces](Shake::Action& a, const GetDocMap&,
                   const lsp::NormalizedFilePath& file) -> Shake::IdeResult<DocAndKindMap> {
        auto tc = Shake::useWithStale_(a, TypeCheck{}, file).first;
        auto session = Shake::useWithStale_(a, GhcSessionDeps, file).first;
        auto hie = Shake::useWithStale_(a, GetHieAst{}, file).first;
        Shake::ShakeExtras& extras = Shake::getShakeExtras(a);

        const auto& compiled = tc.tmrTypechecked.get();
        if (!compiled || !compiled->iface)
          return {{Types::ideErrorText(file, "no interface for the documentation map")}, {}};
        if (!extras.ideNc)
          return {{Types::ideErrorText(file, "no name cache for the documentation map")}, {}};
        Spans::DocSession docs = Spans::sessionDocSession(GHC::hscEnvWithImportPaths(*session),
                                                          interfaces->forNames(extras.ideNc));
        auto map =
            Spans::mkDocMap(docs, hie.refMap.get(), Spans::tcGblEnvFromIface(*compiled->iface));
        if (!map.ok()) return {{Types::ideErrorText(file, map.error())}, {}};
        return {{}, std::move(map).value()};
      });
}

vesk::graph::Rules getBindingsRule(vesk::plugin::Recorder<Log> recorder) {
  return Shake::define<GetBindings>(
      shakeRecorder(std::move(recorder)),
      [](Shake::Action& a, const GetBindings&,
         const lsp::NormalizedFilePath& file) -> Shake::IdeResult<KeyResult<GetBindings>> {
        HieAstResult har = Shake::use_(a, GetHieAst{}, file);
        const auto* fresh = std::get_if<HieFresh>(&har.hieKind);
        if (!fresh) return {{}, std::nullopt};
        Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
        return {{},
                std::make_shared<const Spans::Bindings>(
                    Spans::bindings(har.refMap, {fresh->file, extras.ideNc}))};
      });
}

} // namespace Ruvudizaraz::ODU::Core
