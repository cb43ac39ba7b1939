// The IDE core's client over a protocol connection.
#pragma once

#include "Ruvudizaraz/ODU/Core/Client.hpp"
#include "lsp/Server.hpp"

#include <memory>

namespace Ruvudizaraz::ODU::LSP {

// Every call goes to `env`'s connection as the protocol says.
std::shared_ptr<const Core::Client> lspClient(lsp::LspEnv env);

} // namespace Ruvudizaraz::ODU::LSP
