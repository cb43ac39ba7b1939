// The documentation-map and bindings rules; see Docs.hpp.
#include "Ruvudizaraz/ODU/Core/Rules/Docs.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"

#include <memory>

namespace Ruvudizaraz::ODU::Core {

// Registers two per-file rules that turn typecheck and AST results into lookup data. The
// documentation map accepts stale inputs and reports a diagnostic when the interface or the name
// cache is missing. The bindings rule asks for the current AST and gives an empty value, without a
// diagnostic, when that AST is not fresh.
vesk::graph::Rules getDocMapRule(vesk::plugin::Recorder<Log> recorder) {
  // The lambda holds this pointer, so one set of documentation interfaces serves the runs for
  // different files.
  auto interfaces = std::make_shared<Spans::DocInterfaces>();
  return Shake::define<GetDocMap>(
      shakeRecorder(std::move(recorder)),
      [interfaces](Shake::Action& a, const GetDocMap&,
                   const lsp::NormalizedFilePath& file) -> Shake::IdeResult<DocAndKindMap> {
        auto tc = Shake::useWithStale_(a, TypeCheck{}, file).first;
        auto session = Shake::useWithStale_(a, GhcSessionDeps, file).first;
        auto hie = Shake::useWithStale_(a, GetHieAst{}, file).first;
        Shake::ShakeExtras& extras = Shake::getShakeExtras(a);

        const auto& compiled = tc.tmrTypechecked.get();
        // The interface is dereferenced for the global environment below, so a typecheck without
        // one has to stop here.
        if (!compiled || !compiled->iface)
          return {{Types::ideErrorText(file, "no interface for the documentation map")}, {}};
        if (!extras.ideNc)
          return {{Types::ideErrorText(file, "no name cache for the documentation map")}, {}};
        Spans::DocSession docs = Spans::sessionDocSession(GHC::hscEnvWithImportPaths(*session),
                                                          interfaces->forNames(extras.ideNc));
        return {
            {},
            Spans::mkDocMap(docs, hie.refMap.get(), Spans::tcGblEnvFromIface(*compiled->iface))};
      });
}

vesk::graph::Rules getBindingsRule(vesk::plugin::Recorder<Log> recorder) {
  return Shake::define<GetBindings>(
      shakeRecorder(std::move(recorder)),
      [](Shake::Action& a, const GetBindings&,
         const lsp::NormalizedFilePath& file) -> Shake::IdeResult<KeyResult<GetBindings>> {
        HieAstResult har = Shake::use_(a, GetHieAst{}, file);
        if (!std::holds_alternative<HieFresh>(har.hieKind)) return {{}, std::nullopt};
        Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
        // The reference map is passed on as the lazy value, where the documentation map forces it
        // with `get()`.
        return {{},
                std::make_shared<const Spans::Bindings>(
                    Spans::bindings(har.refMap, {har.hieAst.file(), extras.ideNc}))};
      });
}

} // namespace Ruvudizaraz::ODU::Core
