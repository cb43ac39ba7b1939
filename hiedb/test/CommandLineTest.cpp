// The index's command line: parsing under a host's subcommand into the
// options and command records with their text forms, and running the commands
// on the fixture project's `.hie` files.
#include "hiedb/CommandLine.hpp"

#include "TestSupport.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace hiedb {
namespace {

namespace fs = std::filesystem;

// Checks the command line in two halves: argument lists against the text forms of the parsed
// records, and commands run on a compiled project against positions found in its sources. parse
// serves the first half. In the second, runIn captures a command's status and both streams,
// placesIn turns the printed lines into a set of places, and wordPlaces builds the expected set
// from the source text. The steps of the second test share one database, so their order matters:
// indexing comes first, and the removal of Report and Shapes follows the queries that need them.
struct Parsed {
  std::string options, command, error;
};

// The record is filled while app.parse runs, so it is read after that call. A parse error and a
// line that selects no command both come back as a non-empty error with empty text forms, which
// lets the caller test the error alone.
Parsed parse(std::vector<std::string> args) {
  CLI::App app("host");
  auto* sub = app.add_subcommand("hiedb", "Query .hie files");
  auto record = configureCommandLine(*sub, "", true);
  std::reverse(args.begin(), args.end()); // CLI11 takes a vector in reverse order
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return {"", "", e.what()};
  }
  if (!record->command) return {"", "", "no command"};
  return {showOptions(record->options), showCommand(*record->command), ""};
}

TEST(HiedbCommandLine, ParsesOptionsAndCommandsWithTheirTextForms) {
  const auto dir = test::scratchDir("cli-parse");
  const std::string hie = (dir / "A.hie").string();
  // The content does not matter for parsing, but the file has to exist: a point query on a missing
  // file is among the refused lines below.
  test::writeText(hie, "x");
  const std::string defaults =
      "Options {database = \"\", trace = False, quiet = False, colour = True, context = Nothing, "
      "reindex = False, keepMissing = False}";
  struct Case {
    std::vector<std::string> args;
    std::string options; // empty: the defaults
    std::string command;
  };
  // Two numbers give a start and no end, (3,4) Nothing; four give both, (3,4) (Just (5,6)). The
  // second case moves all seven options off their defaults at once, so a field wired to the wrong
  // flag shows up in the text.
  const std::vector<Case> cases{
      {{"hiedb", "init"}, "", "Init"},
      {{"hiedb", "-D", "/tmp/x y.hiedb", "--trace", "-q", "--no-colour", "-C", "2", "--reindex",
        "--keep-missing", "index", "a.hie", "dir/"},
       "Options {database = \"/tmp/x y.hiedb\", trace = True, quiet = True, colour = False, "
       "context = Just 2, reindex = True, keepMissing = True}",
       "Index [\"a.hie\",\"dir/\"]"},
      {{"hiedb", "name-refs", "area", "Shapes", "-u", "main"},
       "",
       "NameRefs \"area\" (Just \"Shapes\") (Just \"main\")"},
      {{"hiedb", "type-refs", "Shape"}, "", "TypeRefs \"Shape\" Nothing Nothing"},
      {{"hiedb", "name-def", "go'", "--unit", "main"},
       "",
       "NameDef \"go'\" Nothing (Just \"main\")"},
      {{"hiedb", "type-def", "Shape", "Shapes"}, "", "TypeDef \"Shape\" (Just \"Shapes\") Nothing"},
      {{"hiedb", "point-refs", hie, "3", "4"}, "", "PointRefs \"" + hie + "\" (3,4) Nothing"},
      {{"hiedb", "point-types", hie, "3", "4", "5", "6"},
       "",
       "PointTypes \"" + hie + "\" (3,4) (Just (5,6))"},
      {{"hiedb", "point-defs", hie, "1", "1"}, "", "PointDefs \"" + hie + "\" (1,1) Nothing"},
      {{"hiedb", "point-info", hie, "1", "2"}, "", "PointInfo \"" + hie + "\" (1,2) Nothing"},
      {{"hiedb", "ls"}, "", "LsMods"},
      {{"hiedb", "ls-exports", "Shapes"}, "", "LsExports \"Shapes\""},
      {{"hiedb", "rm", "Shapes", "b.hie"}, "", "Rm [\"Shapes\",\"b.hie\"]"},
      {{"hiedb", "gc", "--colour"}, "", "Gc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Parsed p = parse(c.args);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options, c.options.empty() ? defaults : c.options);
    EXPECT_EQ(p.command, c.command);
  }
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"hiedb"},
           {"hiedb", "point-refs", hie, "3"},
           {"hiedb", "point-refs", hie, "3", "4", "5"},
           {"hiedb", "point-refs", (dir / "missing.hie").string(), "3", "4"},
           {"hiedb", "point-refs", hie, "0", "4"},
           {"hiedb", "-C", "-1", "ls"},
           {"hiedb", "index"},
           {"hiedb", "frobnicate"}}) {
    SCOPED_TRACE(bad.size() > 1 ? bad[1] : "none");
    EXPECT_NE(parse(bad).error, "");
  }
  // The bytes c3 a9 are the UTF-8 form of code point 233, shown as a decimal escape. As the digit
  // 1 follows, \& has to part them, or the text would read as the single escape \2331. The input
  // literal is split so that the hex escape a9 ends before the 1.
  EXPECT_EQ(showString("a\"b\\\xc3\xa9"
                       "1\n"),
            "\"a\\\"b\\\\\\233\\&1\\n\"");
}

struct Output {
  Status status = success();
  std::string out, err;
};

Output runIn(const Options& o, const Command& c) {
  std::ostringstream out, err;
  Output r;
  r.status = runCommand("", o, c, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// "file:l:c-l:c ..." lines as places.
std::set<std::pair<std::string, Span>> placesIn(const std::string& text) {
  std::set<std::pair<std::string, Span>> out;
  // Anchored at the start of the line and taking the path as one run without blanks, so a path
  // with a space would not be recognised. Lines of another shape, such as context lines, are
  // passed over.
  static const std::regex line(R"(^(\S+):(\d+):(\d+)-(\d+):(\d+))");
  std::istringstream in(text);
  std::string l;
  std::smatch m;
  while (std::getline(in, l))
    if (std::regex_search(l, m, line))
      out.insert({m[1], Span{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])}});
  return out;
}

std::set<std::pair<std::string, Span>> wordPlaces(const test::Project& p,
                                                  const std::string& token) {
  std::set<std::pair<std::string, Span>> out;
  for (const auto& src : p.sources)
    for (const auto& s : test::wordSpans(test::readText(src), token))
      out.insert({src, s});
  return out;
}

TEST(HiedbCommandLine, CommandsAnswerWhatTheSourcesSay) {
  const auto p = test::compileProject(test::scratchDir("cli-run"));
  ASSERT_TRUE(p.error.empty()) << p.error;
  Options o;
  o.database = (p.dir / "cli.hiedb").string();
  // placesIn needs the path as the very first thing on a line, so the output has to be plain text.
  o.colour = false;

  auto indexed = runIn(o, Index{{(p.dir / "hie").string()}});
  ASSERT_TRUE(indexed.status.ok()) << indexed.status.error().text() << indexed.err;
  EXPECT_NE(indexed.err.find("Indexed 3 files, 0 unchanged"), std::string::npos) << indexed.err;
  // Nothing changed in between, so the second run must count all three files as unchanged.
  auto again = runIn(o, Index{{(p.dir / "hie").string()}});
  EXPECT_NE(again.err.find("Indexed 0 files, 3 unchanged"), std::string::npos) << again.err;

  auto refs = runIn(o, NameRefs{"area", "Shapes", std::nullopt});
  ASSERT_TRUE(refs.status.ok());
  // Comparing whole sets catches a missing reference as well as a surplus one; order and repeated
  // lines do not count.
  EXPECT_EQ(placesIn(refs.out), wordPlaces(p, "area"));

  const std::string shapes = test::readText(p.source("Shapes"));
  const std::string geometry = test::readText(p.source("Geometry"));
  const std::string report = test::readText(p.source("Report"));
  auto def = runIn(o, TypeDef{"Shape", std::nullopt, std::nullopt});
  EXPECT_EQ(placesIn(def.out),
            (std::set<std::pair<std::string, Span>>{
                {p.source("Shapes").string(), test::spanOn(shapes, "data Shape", "Shape")}}));
  EXPECT_FALSE(runIn(o, NameDef{"noSuchName", std::nullopt, std::nullopt}).status.ok());

  // Point queries on a .hie file.
  const Span use = test::spanOn(report, "describe shapes", "area");
  auto pointDefs = runIn(o, PointDefs{p.hie("Report").string(), {use.startLine, use.startCol}, {}});
  ASSERT_TRUE(pointDefs.status.ok()) << pointDefs.status.error().text();
  EXPECT_EQ(placesIn(pointDefs.out),
            (std::set<std::pair<std::string, Span>>{
                {p.source("Shapes").string(), test::spanOn(shapes, "area (Circle", "area")}}));
  auto pointRefs = runIn(o, PointRefs{p.hie("Report").string(), {use.startLine, use.startCol}, {}});
  EXPECT_EQ(placesIn(pointRefs.out), wordPlaces(p, "area"));
  const Span total = test::spanOn(geometry, "totalArea =", "totalArea");
  auto types =
      runIn(o, PointTypes{p.hie("Geometry").string(), {total.startLine, total.startCol}, {}});
  EXPECT_NE(types.out.find("[Shape] -> Double"), std::string::npos) << types.out;
  auto info =
      runIn(o, PointInfo{p.hie("Geometry").string(), {total.startLine, total.startCol}, {}});
  EXPECT_NE(info.out.find("Identifier: v totalArea from main:Geometry :: [Shape] -> Double ["),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("ValBind"), std::string::npos) << info.out;

  // Context lines, tracing and quiet runs.
  Options withContext = o;
  // Zero is a set value, unlike the default Nothing: the line of the definition itself is still
  // expected in the output.
  withContext.context = 0;
  withContext.trace = true;
  auto ctx = runIn(withContext, NameDef{"totalArea", "Geometry", std::nullopt});
  EXPECT_NE(ctx.out.find("| totalArea = sum . map area"), std::string::npos) << ctx.out;
  EXPECT_NE(ctx.err.find("SELECT d.ns"), std::string::npos);
  EXPECT_NE(ctx.err.find("'totalArea'"), std::string::npos); // the bound value, expanded

  auto ls = runIn(o, LsMods{});
  for (const char* m : {"Shapes\tmain", "Geometry\tmain", "Report\tmain"})
    EXPECT_NE(ls.out.find(m), std::string::npos) << m;
  auto exports = runIn(o, LsExports{"Report"});
  EXPECT_EQ(exports.out, "v:describe\tReport\n");
  EXPECT_FALSE(runIn(o, LsExports{"Nowhere"}).status.ok());

  Options quiet = o;
  quiet.quiet = true;
  // One file is given by module name, the other by its .hie path. Quiet empties err, but the
  // listing that follows shows both are gone.
  auto rm = runIn(quiet, Rm{{"Report", p.hie("Shapes").string()}});
  ASSERT_TRUE(rm.status.ok());
  EXPECT_EQ(rm.err, "");
  auto left = runIn(o, LsMods{});
  EXPECT_EQ(left.out.find("Report"), std::string::npos);
  EXPECT_EQ(left.out.find("Shapes\t"), std::string::npos);
  EXPECT_NE(left.out.find("Geometry"), std::string::npos);
  auto gc = runIn(o, Gc{});
  ASSERT_TRUE(gc.status.ok());
  EXPECT_NE(gc.err.find("unused type names"), std::string::npos);

  // A file that cannot be read is reported; the others are still indexed.
  const auto broken = p.dir / "broken";
  fs::create_directories(broken);
  test::writeText(broken / "Broken.hie", "HIE9002\n9.0.2\ntruncated");
  Options fresh = o;
  // A new database, because Geometry is still indexed in the first one and would be counted as
  // unchanged instead of making up the three indexed files.
  fresh.database = (p.dir / "fresh.hiedb").string();
  auto partly = runIn(fresh, Index{{broken.string(), (p.dir / "hie").string()}});
  ASSERT_FALSE(partly.status.ok());
  EXPECT_EQ(partly.status.error().kind, ErrorKind::HieRead);
  EXPECT_NE(partly.err.find("Failed to index " + (broken / "Broken.hie").string()),
            std::string::npos)
      << partly.err;
  EXPECT_NE(partly.err.find("Indexed 3 files, 0 unchanged, 1 failed"), std::string::npos);

  // A whole file of the other compiler sorted before the project's (one of
  // the project's own relabelled, as a cache left from before the compiler
  // changed would hold) is refused; the project's compiler, not the first
  // file read, decides whose names the files have.
  const std::string shapesHie = test::readText(p.hie("Shapes"));
  // Cuts off the two header lines with their newlines. For "HIE9066\n9.6.6\n" the first newline is
  // at 7, so the search from 8 finds the one at 13 and 14 bytes are taken.
  const std::string present = shapesHie.substr(0, shapesHie.find('\n', 8) + 1);
  const std::string other =
      present.starts_with("HIE9066") ? "HIE9002\n9.0.2\n" : "HIE9066\n9.6.6\n";
  // Equal lengths keep the rest of the file at its old offsets once the header is swapped; a
  // longer version number would stop the test here.
  ASSERT_EQ(present.size(), other.size()) << present;
  const auto stale = p.dir / "a-stale";
  fs::create_directories(stale);
  test::writeText(stale / "Stale.hie", other + shapesHie.substr(present.size()));
  Options project = o;
  project.database = (p.dir / "project.hiedb").string();
  // Drops the first line and the final newline: of 14 bytes, the 5 from position 8 remain,
  // "9.6.6".
  project.ghcVersion = present.substr(8, present.size() - 9);
  auto mixed = runIn(project, Index{{stale.string(), (p.dir / "hie").string()}});
  EXPECT_NE(mixed.err.find("Failed to index " + (stale / "Stale.hie").string()), std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.err.find("Indexed 3 files, 0 unchanged, 1 failed"), std::string::npos)
      << mixed.err;
  // Refused as a file of another compiler, not read with the wrong names.
  const std::string refused = (stale / "Stale.hie").string() + ": offset 3: written by GHC";
  EXPECT_NE(mixed.err.find(refused), std::string::npos) << mixed.err;
  // A point query reads the file without indexing it, and has to refuse it with the same message.
  auto point = runIn(project, PointDefs{(stale / "Stale.hie").string(), {1, 1}, {}});
  ASSERT_FALSE(point.status.ok());
  EXPECT_NE(point.status.error().text().find(refused), std::string::npos)
      << point.status.error().text();

  // Errors are values with their kind.
  Options bad = o;
  // A Haskell source: the file exists, but its content is no database.
  bad.database = (p.dir / "Shapes.hs").string();
  auto notDb = runIn(bad, LsMods{});
  ASSERT_FALSE(notDb.status.ok());
  EXPECT_EQ(notDb.status.error().kind, ErrorKind::NotADatabase);
}

} // namespace
} // namespace hiedb
