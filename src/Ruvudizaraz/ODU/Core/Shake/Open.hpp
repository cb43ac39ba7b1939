// Creating the whole IDE state: the stores, the progress reporter, the build
// database with its rules, the monitoring gauges and the profile writer.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Result.hpp"
#include "vesk-graph/Result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Ruvudizaraz::ODU::Core::Shake {

// No session runs until shakeSessionInit.
Types::Result<std::unique_ptr<IdeState>>
shakeOpen(Recorder recorder, std::shared_ptr<const Client> client,
          vesk::plugin::Config defaultConfig, IdePlugins idePlugins, vesk::plugin::Logger logger,
          Debouncer<NormalizedUri> debouncer, std::optional<std::string> profileDir,
          Types::IdeReportProgress reportProgress, Types::IdeTesting testing, WithHieDb withHieDb,
          std::shared_ptr<IndexQueue> indexQueue, vesk::graph::ShakeOptions shakeOptions,
          Types::Monitoring monitoring, vesk::graph::Rules rules);

// "ide-YYYYMMDD-HHMMSS-NNNNN.html": the start time in UTC and the profile's
// number, five digits (the last five when longer).
std::string profileFileName(std::chrono::system_clock::time_point start, std::uint64_t n);

// Keys of rules (Q keys) whose type the dirty-key collection does not preserve.
std::int64_t countNonPreservedKeys(vesk::plugin::CheckParents checkParents,
                                   const std::vector<vesk::graph::Key>& keys);

} // namespace Ruvudizaraz::ODU::Core::Shake
