// Parse results through fixed views: the module summary (with the settings
// after the module's own header pragmas), the parsed module with its
// always-empty annotation component, and the parser's messages. The syntax
// comes from the in-process parser; GHC's compile reports the user's parse
// errors with source "parser".
//
// Thread-safety: plain values; the parsed syntax is shared immutably.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/Syntax.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::GHC::Compat {

struct ModSummary {
  std::string ms_mod_name;
  std::filesystem::path ms_hs_file;
  // The session's settings with the module's LANGUAGE and OPTIONS_GHC pragmas
  // applied after them.
  ghc::DynFlags ms_hspp_opts;
};

// The summary of `file` whose text is `text` under the session.
ModSummary summariseModule(const HscEnv& env, const std::filesystem::path& file,
                           std::string_view text);

// The annotation component: always empty, whatever a builder was given.
struct ApiAnns {
  friend bool operator==(const ApiAnns&, const ApiAnns&) = default;
};
ApiAnns mkApiAnns();

struct HsParsedModule {
  std::shared_ptr<const ghc::ParsedModule> hpm_module;
  std::vector<std::filesystem::path> hpm_src_files;
  ApiAnns hpm_annotations() const { return {}; }
};

struct ParsedModule {
  ModSummary pm_mod_summary;
  std::shared_ptr<const ghc::ParsedModule> pm_parsed_source;
  std::vector<std::filesystem::path> pm_extra_src_files;
  ApiAnns pm_annotations() const { return {}; }
};

// Parses `text` as the summary's module.
ParsedModule parseModule(const ModSummary& summary, std::string_view text);

struct PsMessages {
  std::vector<MsgEnvelope> psWarnings;
  std::vector<MsgEnvelope> psErrors;
};
// What the in-process parser could not parse, as errors at their spans in
// the summary's file.
PsMessages getPsMessages(ghc::Interner& interner, const ParsedModule& pm);

// The extensions on in the module's settings, in the installed compiler's
// order of extensions.
std::vector<std::string> getExtensions(const ghc::GhcProbe& ghc, const ParsedModule& pm);

// The session under the module's own settings, and the summary with the
// settings of that session: plugins named by -fplugin load inside each
// compile, so both carry the same settings.
std::pair<ModSummary, HscEnv> initPlugins(HscEnv env, ModSummary summary);

} // namespace Ruvudizaraz::ODU::GHC::Compat
