// The chain of importers above a module; see CriticalPath.hpp.
#include "Ruvudizaraz/ODU/Import/CriticalPath.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Import {

std::size_t dependentChainLength(const DependencyInformation& info,
                                 const NormalizedFilePath& file) {
  auto start = lookupPathToId(info.depPathIdMap, file);
  if (!start) return 0;
  // Longest chain above each module, by id; a module on the walk's path
  // counts as 0 when met again (a cycle).
  IdMap<std::size_t> done;
  IdSet onPath;
  auto importersOf = [&](std::int64_t id) -> const IdSet* {
    auto it = info.depReverseModuleDeps.find(id);
    return it == info.depReverseModuleDeps.end() ? nullptr : &it->second;
  };
  // An explicit stack: deep graphs must not exhaust the thread's.
  struct Frame {
    std::int64_t id;
    IdSet::const_iterator next, end;
    std::size_t best = 0;
  };
  std::vector<Frame> stack;
  auto push = [&](std::int64_t id) {
    const IdSet* up = importersOf(id);
    static const IdSet none;
    if (!up) up = &none;
    onPath.insert(id);
    stack.push_back(Frame{id, up->begin(), up->end(), 0});
  };
  push(start->getFilePathId);
  while (true) {
    Frame& f = stack.back();
    if (f.next != f.end) {
      std::int64_t up = *f.next++;
      if (auto d = done.find(up); d != done.end())
        f.best = std::max(f.best, d->second + 1);
      else if (!onPath.count(up))
        push(up);
      continue;
    }
    const std::size_t length = f.best;
    const std::int64_t id = f.id;
    done[id] = length;
    onPath.erase(id);
    stack.pop_back();
    if (stack.empty()) return length;
    stack.back().best = std::max(stack.back().best, length + 1);
  }
}

} // namespace Ruvudizaraz::ODU::Import
