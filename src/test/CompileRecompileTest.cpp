// Our recompilation decision with the real GHC: what a dependency's edit does
// to its importer, a warm restart, Template Haskell run-time dependencies;
// and the record check's rules on their own.
#include "RecompTestSupport.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/Probe.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile::recomp_test {
namespace {

// An edited dependency has to be compiled again, but its importer is judged by the dependency's
// interface hash, not by its source. Two first compiles and one for the edited Shapes make 3; a
// fourth would mean that the comment reached Report.
TEST(Recompile, CommentEditOfDependencyKeepsItsHashAndTheImporter) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  ASSERT_TRUE(p.build("Shapes"));
  ASSERT_TRUE(p.build("Report"));
  EXPECT_EQ(p.compiles, 2);
  auto before = p.interfaceHash("Shapes");

  p.edit("Shapes", "greet ::", "-- says hello\ngreet ::");
  ASSERT_TRUE(p.build("Shapes"));
  EXPECT_EQ(p.reasons["Shapes"].back(), "Source file changed");
  EXPECT_EQ(p.interfaceHash("Shapes"), before);
  auto report = p.build("Report");
  ASSERT_TRUE(report);
  EXPECT_EQ(p.compiles, 3) << "Report was compiled again";
  // The one entry is the reason for Report's first compile. A decision to reuse adds none.
  EXPECT_EQ(p.reasons["Report"].size(), 1u);
}

// The counterpart of the comment edit: a new constructor is part of what Shapes exports, so its
// interface hash moves and Report must follow. Both modules are compiled twice, which makes 4.
TEST(Recompile, ExportedTypeChangeRecompilesTheImporter) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  ASSERT_TRUE(p.build("Shapes"));
  ASSERT_TRUE(p.build("Report"));
  auto before = p.interfaceHash("Shapes");

  // Both edits are made before the next build, so they cost one compile of Shapes together. The
  // constructor and the equation that handles it belong in the same step.
  p.edit("Shapes", "| Square Double", "| Square Double | Triangle Double");
  p.edit("Shapes", "area (Square s) = s * s", "area (Square s) = s * s\narea (Triangle b) = b");
  ASSERT_TRUE(p.build("Shapes"));
  EXPECT_NE(p.interfaceHash("Shapes"), before);
  ASSERT_TRUE(p.build("Report"));
  EXPECT_EQ(p.compiles, 4);
  EXPECT_EQ(p.reasons["Report"].back(), "dependency Shapes changed");
}

// What one project leaves in the directory must be enough for a later one. The first project lives
// in a scope of its own, so it is destroyed before the second opens the same path, and nothing can
// pass between them in memory.
TEST(Recompile, WarmRestartCompilesNothing) {
  ScratchDir dir;
  {
    Project p(dir.path());
    for (auto m : {"Shapes", "Report", "Answer"})
      p.addFixture(m);
    p.addFixture("Spliced");
    ASSERT_TRUE(p.build("Shapes"));
    ASSERT_TRUE(p.build("Report"));
    // The flag asks for object code as well: Spliced runs a function of Answer while it is being
    // compiled, so Answer is built first and with code.
    ASSERT_TRUE(p.build("Answer", true));
    ASSERT_TRUE(p.build("Spliced"));
    EXPECT_EQ(p.compiles, 4);
  }
  // A new process: fresh name cache, no values in memory, the cache on disk.
  Project again(dir.path());
  for (auto m : {"Shapes", "Report", "Spliced"})
    EXPECT_TRUE(again.build(m)) << m;
  // Asking for object code again must be answered from disk too, or the count below would not stay
  // at 0.
  auto answer = again.build("Answer", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(again.compiles, 0);
  ASSERT_TRUE(answer->hirCoreFp);
  EXPECT_EQ(answer->hirCoreFp->second.size(), 16u);

  // A current interface whose .hie is gone, or is not a .hie any more, is
  // compiled again, and the .hie with it.
  for (const std::string broken : {"", "not a hie file"}) {
    Project third(dir.path());
    fs::path hie = third.summary("Shapes").ms_location.hieFile;
    // The first round removes the file and the second overwrites it with other bytes. Both rounds
    // must end in the same reason, and the first leaves a good file behind, so the second starts
    // from a sound state.
    if (broken.empty())
      fs::remove(hie);
    else
      writeFile(hie, broken);
    ASSERT_TRUE(third.build("Shapes"));
    EXPECT_EQ(third.compiles, 1);
    // The whole list is compared, so a second compile in the same round would show up here as
    // well.
    EXPECT_EQ(third.reasons["Shapes"],
              std::vector<std::string>{"extended interface file missing or unreadable"});
    EXPECT_TRUE(ghc::readHieFileHeader(hie.string()));
  }
}

// A splice depends on what a function does, not just on its type, so interface hashes alone are
// not enough. Object code is compared for the modules a splice has run.
TEST(Recompile, SpliceModuleRecompilesWhenTheHomeFunctionItRunsChanges) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Answer");
  p.addFixture("Spliced");
  ASSERT_TRUE(p.build("Answer", true));
  ASSERT_TRUE(p.build("Spliced"));
  auto abi = p.interfaceHash("Answer");

  p.edit("Answer", "val = 41", "val = 99");
  ASSERT_TRUE(p.build("Answer", true));
  // Its interface does not show the body: only the object code changed.
  EXPECT_EQ(p.interfaceHash("Answer"), abi);
  ASSERT_TRUE(p.build("Spliced"));
  // Two modules, each compiled once at first and once after the edit.
  EXPECT_EQ(p.compiles, 4);
  // Each compiler's reason: 9.0 names the module, 9.6 the object file it
  // recorded the splice loading.
  auto ghc = ghc::ProbeCache().probe("ghc");
  ASSERT_TRUE(ghc) << ghc.error().message;
  const std::string& reason = p.reasons["Spliced"].back();
  if (ghc.value()->version.starts_with("9.0."))
    EXPECT_EQ(reason, "out of date runtime dependencies: Answer");
  else
    EXPECT_TRUE(reason.starts_with("File /") && reason.ends_with("/Answer.o changed")) << reason;

  // Nothing changed since: both are reused.
  ASSERT_TRUE(p.build("Answer", true));
  ASSERT_TRUE(p.build("Spliced"));
  // The new object hash must have been recorded along with the compile. With the old one kept,
  // Spliced would look out of date on every build.
  EXPECT_EQ(p.compiles, 4);
}

// An up-to-date interface does not suffice once code is wanted. The count goes from 1 to 2 for the
// added code and stays there when a caller without that need comes last.
TEST(Recompile, ObjectCodeAskedOfAModuleCompiledWithoutIt) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Answer");
  ASSERT_TRUE(p.build("Answer"));
  auto r = p.build("Answer", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(p.reasons["Answer"].back(), "object code needed");
  EXPECT_TRUE(r->hirCoreFp);
  // Code made once serves a later caller that needs none.
  ASSERT_TRUE(p.build("Answer"));
  EXPECT_EQ(p.compiles, 2);
}

// Embed reads a text file while it compiles, so a change there must count although no Haskell
// source was touched. The file has to exist before the first build.
TEST(Recompile, AFileReadAtCompileTimeIsADependency) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Embed");
  writeFile(p.source("Embed").parent_path() / "message.txt", "one");
  ASSERT_TRUE(p.build("Embed"));
  ASSERT_TRUE(p.build("Embed"));
  EXPECT_EQ(p.compiles, 1);
  // Old and new text are both three bytes long, so a check of the size alone would miss the
  // change.
  writeFile(p.source("Embed").parent_path() / "message.txt", "two");
  ASSERT_TRUE(p.build("Embed"));
  EXPECT_EQ(p.compiles, 2);
  EXPECT_EQ(p.reasons["Embed"].back(),
            "File " + (p.source("Embed").parent_path() / "message.txt").string() + " changed");
}

// The record check alone: each change of the present state against one
// record, and the reason it gives.
TEST(Recompile, RecordCheckReasons) {
  // The hashes are short tokens, since all that matters here is whether they equal what base()
  // supplies.
  RecompilationRecord rec;
  rec.sourceHash = "s";
  rec.flagsHash = "f";
  rec.ifaceHash = "i";
  rec.dependencies = {{"B", "b1"}};
  rec.runtimeDependencies = {{"B", "o1"}};
  rec.objectHash = "own";
  rec.files = {{"/p/data.txt", "d1"}};
  // Returns fresh inputs that agree with the record in every point. Prelude is imported without
  // having a hash and is absent from the record, and that alone must not force a compile.
  auto base = [] {
    RecordCheckInputs in;
    in.sourceHash = "s";
    in.flagsHash = "f";
    in.ifaceOnDisk = "i";
    in.imports = {"B", "Prelude"};
    in.interfaceHash = [](const std::string& m) -> std::optional<std::string> {
      if (m == "B") return "b1";
      return std::nullopt;
    };
    in.objectHash = [](const std::string& m) -> std::optional<std::string> {
      if (m == "B") return "o1";
      return std::nullopt;
    };
    // Object code is asked for in all the cases, so the module's own object and that of B count in
    // the decision.
    in.needsObject = true;
    in.ownObjectHash = "own";
    in.fileHash = [](const std::string&) -> std::optional<std::string> { return "d1"; };
    return in;
  };
  struct Case {
    const char* what;
    std::function<void(RecordCheckInputs&)> change;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"nothing", [](RecordCheckInputs&) {}, "UpToDate"},
      {"no interface", [](RecordCheckInputs& i) { i.ifaceOnDisk.reset(); },
       "interface file missing"},
      {"another interface", [](RecordCheckInputs& i) { i.ifaceOnDisk = "j"; },
       "interface file does not match its recompilation record"},
      {"source", [](RecordCheckInputs& i) { i.sourceHash = "t"; }, "Source file changed"},
      {"flags", [](RecordCheckInputs& i) { i.flagsHash = "g"; }, "Flags changed"},
      {"file read at compile time",
       [](RecordCheckInputs& i) {
         i.fileHash = [](const std::string&) -> std::optional<std::string> { return "d2"; };
       },
       "File /p/data.txt changed"},
      {"file read at compile time gone",
       [](RecordCheckInputs& i) {
         // An empty result means that the file cannot be hashed. It gives the same reason as
         // altered contents.
         i.fileHash = [](const std::string&) -> std::optional<std::string> { return {}; };
       },
       "File /p/data.txt changed"},
      {"dependency changed",
       [](RecordCheckInputs& i) {
         i.interfaceHash = [](const std::string&) -> std::optional<std::string> { return "b2"; };
       },
       "dependency B changed"},
      // A hash that cannot be had is never taken for an unchanged one.
      {"dependency gone",
       [](RecordCheckInputs& i) {
         i.interfaceHash = [](const std::string&) -> std::optional<std::string> { return {}; };
       },
       "dependency B has no interface"},
      {"new home import",
       [](RecordCheckInputs& i) {
         // C has a hash, which marks it as a home module, yet the record does not know it. That
         // sets it apart from Prelude, which has neither and is passed over.
         i.imports.push_back("C");
         i.interfaceHash = [](const std::string& m) -> std::optional<std::string> {
           // The explicit optional in the second arm gives the whole conditional its type; a bare
           // literal and nullopt have none in common.
           return m == "B" ? "b1" : m == "C" ? std::optional<std::string>("c") : std::nullopt;
         };
       },
       "dependency C not in the recompilation record"},
      {"run-time dependency missing",
       [](RecordCheckInputs& i) {
         i.objectHash = [](const std::string&) -> std::optional<std::string> { return {}; };
       },
       "out of date runtime dependencies: B"},
      {"run-time dependency changed",
       [](RecordCheckInputs& i) {
         i.objectHash = [](const std::string&) -> std::optional<std::string> { return "o2"; };
       },
       "out of date runtime dependencies: B"},
      {"own object missing", [](RecordCheckInputs& i) { i.ownObjectHash.reset(); },
       "object file missing"},
      {"own object replaced", [](RecordCheckInputs& i) { i.ownObjectHash = "x"; },
       "object file out of date (doesn't match its record)"},
  };
  for (const auto& c : cases) {
    // Inputs are built anew for each case, so one case's change cannot leak into the next and each
    // reason has a single cause.
    RecordCheckInputs in = base();
    c.change(in);
    EXPECT_EQ(recompileReasonText(checkRecord(rec, in)), c.reason) << c.what;
  }
  EXPECT_EQ(recompileReasonText(checkRecord(std::nullopt, base())), "MustCompile");
  // Without a record there is nothing to compare, so GHC is told to compile regardless of what its
  // own check would find.
  EXPECT_EQ(recompileFlags(checkRecord(std::nullopt, base())),
            std::vector<std::string>{"-fforce-recomp"});
  // An up-to-date module adds no flag.
  EXPECT_TRUE(recompileFlags(checkRecord(rec, base())).empty());
}

TEST(Recompile, RecordRoundTripsAndRejectsOtherFiles) {
  // The members are set by position, so their order in the type matters here. The optional object
  // hash is tried both absent and present, because it has to survive the trip in either state.
  RecompilationRecord rec{"s", "f", "i", {{"B", "1"}}, {{"C", "2"}}, std::nullopt, {{"/f", "3"}}};
  EXPECT_EQ(decodeRecord(encodeRecord(rec)), rec);
  rec.objectHash = "o";
  EXPECT_EQ(decodeRecord(encodeRecord(rec)), rec);
  // Three ways to be unusable: text that does not parse, a version this code does not read, and a
  // known version with a number where the source hash belongs. Each gives no record instead of an
  // error, and the record check answers that with a compile.
  EXPECT_FALSE(decodeRecord("not json"));
  EXPECT_FALSE(decodeRecord(R"({"version": 99})"));
  EXPECT_FALSE(decodeRecord(R"({"version": 1, "source": 3})"));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile::recomp_test
