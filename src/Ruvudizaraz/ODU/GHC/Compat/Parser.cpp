// Module summaries, parse views and parser messages.
#include "Ruvudizaraz/ODU/GHC/Compat/Parser.hpp"

#include "ghc/HeaderLexer.hpp"
#include "ghc/Parse.hpp"

namespace Ruvudizaraz::ODU::GHC::Compat {

// Builds a module summary holding the settings the module compiles under, parses the text into a
// shared syntax value, and reads parser messages and enabled extensions back out of the result.
// The summary comes first: parseModule stores it in the parsed module, and getPsMessages and
// getExtensions take the file path and the settings from there. Summarising parses the text too,
// for the module name, but keeps no syntax.
ModSummary summariseModule(const HscEnv& env, const std::filesystem::path& file,
                           std::string_view text) {
  ModSummary s;
  s.ms_hs_file = file;
  ghc::ParsedModule pm = ghc::parseModuleText(text);
  s.ms_mod_name = pm.header ? pm.header->name.text : "Main";
  std::vector<std::string> argv = env.hsc_dflags.render();
  auto header = ghc::lexHeader(text);
  argv.insert(argv.end(), header.flags.options.begin(), header.flags.options.end());
  s.ms_hspp_opts = env.hsc_ghc ? ghc::DynFlags::parse(argv, *env.hsc_ghc) : env.hsc_dflags;
  return s;
}

ApiAnns mkApiAnns() {
  return {};
}

ParsedModule parseModule(const ModSummary& summary, std::string_view text) {
  return {summary, std::make_shared<const ghc::ParsedModule>(ghc::parseModuleText(text)), {}};
}

PsMessages getPsMessages(ghc::Interner& interner, const ParsedModule& pm) {
  PsMessages out;
  auto file = interner.intern(pm.pm_mod_summary.ms_hs_file.string());
  // The syntax pointer is dereferenced unchecked, so it must be set, as parseModule does.
  for (const auto& p : pm.pm_parsed_source->problems) {
    ghc::RealSrcSpan span{file, p.span.startLine, p.span.startCol, p.span.endLine, p.span.endCol};
    out.psErrors.push_back({span, {p.description}, Severity::SevError});
  }
  return out;
}

std::vector<std::string> getExtensions(const ghc::GhcProbe& ghc, const ParsedModule& pm) {
  std::vector<std::string> out;
  for (const auto& e : ghc.extensions)
    if (e.rfind("No", 0) != 0 && pm.pm_mod_summary.ms_hspp_opts.extensionOn(e)) out.push_back(e);
  return out;
}

std::pair<ModSummary, HscEnv> initPlugins(HscEnv env, ModSummary summary) {
  env.hsc_dflags = summary.ms_hspp_opts;
  summary.ms_hspp_opts = env.hsc_dflags;
  return {std::move(summary), std::move(env)};
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
