// The navigation handlers when the index fails: a damaged database (a real
// SQLite file whose definitions table is gone) and one that never opened
// both answer an error that carries the database's own text, never a crash
// and never an empty answer that looks like "nothing found".
#include "GHCTestSupport.hpp"
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/LSP/HoverDefinition.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::LSP::HoverDefinition {
namespace {

using GHC::test::ScratchDir;

TEST(NavigationHandlers, IndexFailuresAreErrorAnswers) {
  ScratchDir dir;
  auto db = hiedb::HieDb::open((dir.path() / "index.hiedb").string());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db.value().conn().exec("DROP TABLE defs").ok());
  vesk::plugin::Recorder<Session::Log> recorder;
  Session::BackoffGenerator gen(1);
  std::stop_source stop;
  auto damaged =
      std::make_shared<Session::HieDbAccess>(db.value(), recorder, gen, stop.get_token());

  struct Case {
    Session::WithHieDb access;
    std::string text; // in the error's message
  } cases[] = {
      {Session::WithHieDb(damaged), "defs"},
      {Session::WithHieDb(), Session::HieDbAccess::closedError().message},
  };
  for (auto& c : cases) {
    auto ide = Core::test::openRuleTestIde({}, Types::defaultIdeOptions(nullptr), c.access);
    ASSERT_TRUE(ide);
    Outcome answer = wsSymbols(*ide.value(), lsp::WorkspaceSymbolParams{"Shape", {}, {}});
    Core::Service::shutdown(*ide.value());
    ASSERT_TRUE(std::holds_alternative<vesk::plugin::PluginError>(answer)) << c.text;
    const auto& e = std::get<vesk::plugin::PluginError>(answer);
    EXPECT_EQ(vesk::plugin::toErrorCode(e), lsp::ErrorCodes::InternalError);
    EXPECT_NE(vesk::plugin::prettyPluginError(e).find(c.text), std::string::npos)
        << vesk::plugin::prettyPluginError(e);
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::LSP::HoverDefinition
