// The neutral text form of a `.hie` file that the test oracle (a Haskell
// program over GHC's own reader, oracle/HieDump.hs) also prints, and the
// shared fixtures of the .hie tests: the oracle program and the corpus.
#pragma once

#include "ghc/HieRead.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace ghc::hietest {

std::string dumpHieFile(const HieFileResult& r);

// Pieces of the text form, for tests that print query results.
std::string spanText(const RealSrcSpan& s);
std::string nameText(const Name& n);
std::string identText(const Identifier& i);
std::string contextText(const ContextInfo& c);
std::string scopeText(const Scope& s);

// "identical", or the first line where the two texts differ.
std::string firstDifference(const std::string& ours, const std::string& oracle);

// The oracle program (oracle/HieDump.hs), built once per test program; empty
// when it does not build.
const std::filesystem::path& oracleDumper();

// The fixture corpus (test/data/hie/corpus) compiled once per test program.
struct Corpus {
  std::filesystem::path dir;
  std::map<std::string, std::filesystem::path> hie; // by source file name
  std::string error;                                // ghc's output when it failed
  std::string skipped; // why it was not compiled (the compiler lacks its forms)
};
const Corpus& corpus();
// The forms GHC 9.0 lacks (test/data/hie/corpus-9.6: type-level characters,
// fields without selectors, record dot syntax, a field exported alone),
// compiled when the installed ghc is 9.6 or later.
const Corpus& newerFormsCorpus();

// The installed ghc's `--numeric-version`, e.g. "9.6.6".
const std::string& installedGhcVersion();

} // namespace ghc::hietest
