// The documentation-map and bindings rules inside the build service. Their
// inputs (the typechecked module, the session, the extended-interface AST)
// come from rules of this test that serve a real compile of the fixture by
// the installed GHC, so the rules under test read exactly what the compile
// step gives.
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Docs.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Spans/Common.hpp"
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"
#include "SpansTestSupport.hpp"
#include "ghc/TyThing.hpp"

#include <atomic>
#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core {
namespace {

using namespace Spans::test;
using Shake::IdeResult;
using vesk::graph::Action;

// What the input rules serve, switched by the cases.
struct Inputs {
  // Holds the compiled interface and AST files that the rules load on each call.
  fs::path dir;
  // The switches and the counter are atomic because the test body and the rule callbacks run by
  // the build both touch them.
  std::atomic<bool> typecheckFails{false};
  std::atomic<bool> astFromDisk{false};
  std::atomic<int> typechecks{0};
};

// Each case compiles the fixture into its own directory and starts its own service, so switches
// and dirty marks can't carry over from one case to the next.
class DocRulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    compileModules(dir_, {"DocLib.hs", "Docs.hs"});
    inputs_.dir = dir_.path();
    file_ = lsp::toNormalizedFilePath((dir_ / "Docs.hs").string());

    vesk::plugin::Recorder<Log> recorder([](const auto&) {});
    Shake::Recorder shake = shakeRecorder(recorder);
    // The rules keep this raw pointer for as long as the service lives, so inputs_ must outlive
    // state_.
    Inputs* in = &inputs_;
    vesk::graph::Rules rules;
    rules += Shake::define<TypeCheck>(
        shake,
        [in](Action& a, const TypeCheck&,
             const lsp::NormalizedFilePath&) -> IdeResult<TcModuleResult> {
          // Counted before the failure switch is looked at, so failed runs count too.
          ++in->typechecks;
          // Gives neither a value nor a diagnostic, which leaves the service with only the earlier
          // result to fall back on.
          if (in->typecheckFails) return {{}, std::nullopt};
          auto compiled = std::make_shared<CompileResult>();
          // Read through the service's own name cache, the one the AST rule also uses, so that
          // names from the interface and from the AST can be matched in the map.
          compiled->iface = loadIface(*Shake::getShakeExtras(a).ideNc, in->dir / "Docs.hi");
          TcModuleResult r;
          r.tmrTypechecked = Lazy<std::shared_ptr<const CompileResult>>::ready(std::move(compiled));
          return {{}, std::move(r)};
        });
    rules += Shake::define<GhcSessionDeps_>(
        shake,
        [in](Action&, const GhcSessionDeps_&,
             const lsp::NormalizedFilePath&) -> IdeResult<std::shared_ptr<const GHC::HscEnvEq>> {
          GHC::Compat::HscEnv env;
          env.hsc_ghc = GHC::test::installedGhc();
          // The interface directory lets the session find the fixture's compiled modules.
          env.hsc_dflags = ghc::DynFlags::parse({"-hidir", in->dir.string()}, *env.hsc_ghc);
          auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
          if (units.ok()) env.hsc_unit_env = units.value();
          return {{}, GHC::newHscEnvEqWithImportPaths(std::nullopt, std::move(env), {})};
        });
    rules += Shake::define<GetHieAst>(
        shake,
        [in](Action& a, const GetHieAst&,
             const lsp::NormalizedFilePath&) -> IdeResult<HieAstResult> {
          auto hie = loadHie(*Shake::getShakeExtras(a).ideNc, in->dir / "Docs.hie");
          HieAstResult r;
          r.hieModule = Lazy<ghc::Module>::ready(hie->hie_module);
          r.hieAst = Core::HieAstHandle(hie);
          r.refMap = Lazy<RefMap>::ready(generateReferencesMap(hie->hie_asts));
          // Only the recorded kind changes; the AST and references are the same either way, so a
          // different answer can come from the kind alone.
          if (in->astFromDisk)
            r.hieKind = HieFromDisk{};
          else
            r.hieKind = HieFresh{};
          return {{}, std::move(r)};
        });
    rules += getDocMapRule(recorder);
    rules += getBindingsRule(recorder);

    auto ide = Core::test::startServiceIde(rules);
    ASSERT_TRUE(ide) << ide.error().message;
    state_ = std::move(ide).value();
  }
  // TearDown also runs when SetUp stopped at an assertion, and state_ is then still null.
  void TearDown() override {
    if (state_) Service::shutdown(*state_);
  }

  // An empty result means that the rule gave no value. An action that failed also returns empty,
  // but fails the expectation first.
  template <class K> std::optional<KeyResult<K>> ask(const K& k) {
    auto file = file_;
    auto r = Service::runAction<std::optional<KeyResult<K>>>(
        "ask", *state_, [k, file](Action& a) { return Shake::use(a, k, file); });
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::nullopt;
  }

  // Marks every input dirty and starts a new build session.
  void rerun() {
    // The session isn't marked, as its answer depends on none of the switches. The marks must be
    // in place before the restart for the new session to see them.
    state_->shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) {
      ks.insert(Types::toKey(TypeCheck{}, file_));
      ks.insert(Types::toKey(GetHieAst{}, file_));
    });
    state_->shakeExtras->restartShakeSession(Shake::VFSUnmodified{}, "edit", {});
  }

  // Module names among the identifiers are skipped. The pointer refers into the references of har,
  // so har has to stay alive while it is used; null means that no such name occurs.
  const ghc::Name* named(const HieAstResult& har, std::string_view occ) {
    for (const auto& [ident, occurrences] : har.refMap.get())
      if (const auto* n = std::get_if<ghc::Name>(&ident))
        if (occText(*n) == occ) return n;
    return nullptr;
  }

  // Members are destroyed in reverse order: the service goes first, then the inputs its rules
  // point to and the directory they read.
  ScratchDir dir_;
  Inputs inputs_;
  lsp::NormalizedFilePath file_;
  std::unique_ptr<Shake::IdeState> state_;
};

TEST_F(DocRulesTest, DocMapFromTheLastTypecheckedVersion) {
  auto har = ask(GetHieAst{});
  ASSERT_TRUE(har);
  const ghc::Name* mix = named(*har, "mix");
  const ghc::Name* paint = named(*har, "paint");
  ASSERT_TRUE(mix && paint);

  auto map = ask(GetDocMap{});
  ASSERT_TRUE(map);
  ASSERT_TRUE(map->getDocMap.count(*mix));
  ASSERT_TRUE(map->getDocMap.count(*paint));
  // The fixture's comment arrives as markup still to be parsed, not as ready texts.
  EXPECT_TRUE(std::holds_alternative<Spans::SpanDocString>(map->getDocMap.at(*mix)->doc));
  // The imported type is looked up through the rule's session.
  const ghc::Name* colour = named(*har, "Colour");
  ASSERT_TRUE(colour);
  ASSERT_TRUE(map->getKindMap.count(*colour));
  EXPECT_EQ(map->getKindMap.at(*colour)->kind, ghc::TyThing::Kind::ATyCon);

  // The file no longer typechecks: the map is built from the stale result.
  inputs_.typecheckFails = true;
  rerun();
  auto again = ask(GetDocMap{});
  // One run for the first build and one for the second: this proves that the failing typecheck was
  // really tried and the map was not just served from before.
  EXPECT_EQ(inputs_.typechecks, 2);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->getDocMap.count(*mix));
  EXPECT_TRUE(Shake::getDiagnostics(*state_).empty());
}

TEST_F(DocRulesTest, BindingsOnlyForAFreshAst) {
  auto fresh = ask(GetBindings{});
  // The first test is for a value from the rule, the second for a non-null pointer inside it.
  ASSERT_TRUE(fresh && *fresh);
  auto har = ask(GetHieAst{});
  ASSERT_TRUE(har);
  ghc::RealSrcSpan body =
      spanOf(*state_->shakeExtras->ideNc, har->hieAst->getAsts.at(0).first.str(),
             har->hieAst.file()->hie_hs_src, "mix c c");
  auto scope = Spans::getLocalScope(**fresh, body);
  // Only the function's argument is local here; top-level names such as mix itself don't appear.
  ASSERT_EQ(scope.size(), 1u);
  EXPECT_EQ(occText(scope[0].first), "c");
  EXPECT_EQ(Spans::showBindings(**fresh), "<bindings>");

  // From disk: no value and no error.
  inputs_.astFromDisk = true;
  rerun();
  EXPECT_FALSE(ask(GetBindings{}));
  EXPECT_TRUE(Shake::getDiagnostics(*state_).empty());
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core
