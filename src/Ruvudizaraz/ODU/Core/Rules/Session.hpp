// The session rules: `GhcSessionIO` holds the session loader, `GhcSession`
// asks it for one file's session (depending on the project files the answer
// names), `GhcSessionDeps` is that session once the file's workspace imports
// have their interfaces.
//
// Thread-safety: the registered bodies run on the build graph's threads and
// share nothing but what they read through it.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "vesk-graph/Action.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Ruvudizaraz::ODU::Core {

// Registers GhcSessionIO, GhcSession and GhcSessionDeps_, in this order.
vesk::graph::Rules loadGhcSession(vesk::plugin::Recorder<Core::Log> recorder,
                                  GhcSessionDepsConfig config);

// The dependency session of `file` built on its own session `env`; none when
// an import could not be located. Reads its inputs through the build graph.
std::optional<std::shared_ptr<const GHC::HscEnvEq>>
ghcSessionDepsDefinition(vesk::graph::Action& a, bool fullModSummary,
                         const GhcSessionDepsConfig& config, const GHC::HscEnvEq& env,
                         const lsp::NormalizedFilePath& file);

// 8 bytes, big-endian two's complement.
std::string encodeInt64(std::int64_t v);
// GhcSession's cutoff bytes: 0 without a session, else a salted hash of its
// identity alone.
std::string sessionCutoffBytes(const std::shared_ptr<const GHC::HscEnvEq>& session);

} // namespace Ruvudizaraz::ODU::Core
