// Source preprocessing: the text of one module (the file on disk or the
// editor's text) turned into the text the parser reads, with the module's
// own header options applied to its session. Literate source goes through
// GHC's unlit, the C preprocessor runs through `ghc -E` when the header or
// the session asks for it, and a custom preprocessor (-F -pgmF) runs as a
// child process with the source path, an input and an output path; after
// each preprocessor the header options are read again. Header problems
// become "pragmas" diagnostics, a failing C preprocessor's messages "CPP"
// diagnostics.
//
// Thread-safety: every function may run on any thread; each call has its
// own temporary directories.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/Diagnostics.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ghc {
class WorkerPool;
}

namespace Ruvudizaraz::ODU::Core {

// One message of a C preprocessor run, as logged.
struct CPPLog {
  GHC::Severity severity = GHC::Severity::SevWarning;
  ghc::SrcSpan span;
  std::string message;
};

// A diagnostic in the making: a located message and the unlocated ones that
// followed it.
struct CPPDiag {
  lsp::Range cdRange;
  std::optional<lsp::DiagnosticSeverity> cdSeverity;
  std::vector<std::string> cdMessage;
};

std::string showCPPLog(const CPPLog& l, int precedence = 0);
std::string showCPPDiag(const CPPDiag& d, int precedence = 0);

// Records oldest first; unlocated records before the first located one are
// dropped.
std::vector<CPPDiag> groupCppLogs(const std::vector<CPPLog>& logs);
// On the module's own path whatever file the span named; source "CPP".
Types::FileDiagnostic toCppFileDiagnostic(const std::string& path, const CPPDiag& d);

// The compiler's messages of a failed C preprocessor run as the records of
// its log.
std::vector<CPPLog> cppLogsOf(ghc::Interner& interner, const std::vector<ghc::GhcMessage>& ms);

struct PreprocessedSource {
  std::string text;                 // what the parser reads
  std::vector<std::string> options; // the final text's header options, in order
  GHC::Compat::HscEnv session;      // with them applied, warnings-as-errors off
  ghc::Fingerprint fingerprint;     // of the text after the literate step
};

using PreprocessResult = std::variant<std::vector<Types::FileDiagnostic>, PreprocessedSource>;

// `text` is the editor's text, or none to read the file. Failures of the
// literate tool, the custom preprocessor and file access are thrown
// (std::runtime_error). With `workers`, the C preprocessor runs on a warm
// compile worker.
PreprocessResult preprocessor(const GHC::Compat::HscEnv& session, const std::string& path,
                              const std::optional<std::string>& text,
                              ghc::WorkerPool* workers = nullptr);

// The header pass alone: the options of `text`'s header applied to the
// session, or "pragmas" diagnostics.
std::variant<std::vector<Types::FileDiagnostic>,
             std::pair<std::vector<std::string>, GHC::Compat::HscEnv>>
headerOptionsPass(const GHC::Compat::HscEnv& session, const std::string& path,
                  const std::string& text);

} // namespace Ruvudizaraz::ODU::Core
