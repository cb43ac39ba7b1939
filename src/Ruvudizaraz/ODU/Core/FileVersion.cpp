/*
 * Turns a file version into constructor-style text: a modification time is tried first, anything
 * else is taken as a buffer version, and the caller's precedence is passed on.
 */
#include "Ruvudizaraz/ODU/Core/FileVersion.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Core {

std::string showFileVersion(const FileVersion& v, int precedence) {
  if (auto* m = std::get_if<ModificationTime>(&v))
    return pretty::showConstructor(
        "ModificationTime", {pretty::showInteger(m->nanoseconds, pretty::kAppPrec1)}, precedence);
  return pretty::showConstructor(
      "VFSVersion", {pretty::showInteger(std::get<VFSVersion>(v).version, pretty::kAppPrec1)},
      precedence);
}

} // namespace Ruvudizaraz::ODU::Core
