// 10,000 edits to one open document, with the document's value recomputed
// every 10 edits as a checker would: the kept position mappings and the heap
// they hold stay bounded instead of growing with every edit.
#include "Ruvudizaraz/ODU/Core/Service.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core::Shake;
namespace Service = Ruvudizaraz::ODU::Core::Service;

namespace {
// A key without fields: all its values are equal, and the file alone tells stored values apart.
struct Typed {
  friend bool operator==(const Typed&, const Typed&) = default;
  std::string show() const { return "Typed"; }
};
} // namespace
// A constant hash is enough because equal keys must hash alike and this type has just one value.
// The unnamed namespace is closed around the specialisations, which have to stand in or around the
// namespace of their template.
template <> struct std::hash<Typed> {
  std::size_t operator()(const Typed&) const { return 3; }
};
template <> struct Ruvudizaraz::ODU::Core::RuleResult<Typed> { using type = int; };

namespace {

void BM_TenThousandEdits(benchmark::State& st) {
  std::size_t maxVersions = 0;
  double heapGrowth = 0;
  for (auto _ : st) {
    auto ide = Service::initialise(vesk::plugin::Recorder<Service::Log>(), vesk::plugin::Config{},
                                   IdePlugins{}, {}, nullptr, vesk::plugin::noLogging(),
                                   Core::noopDebouncer<lsp::NormalizedUri>(),
                                   Types::defaultIdeOptions(nullptr), nullptr,
                                   std::make_shared<IndexQueue>(), Types::emptyMonitoring());
    auto state = std::move(ide).value();
    ShakeExtras& extras = *state->shakeExtras;
    auto file = lsp::toNormalizedFilePath("/bench/Edit.hs");
    // Version 0, without changes, is entered before the heap is read, so the growth counts from an
    // open document.
    updatePositionMapping(extras, file.uri, 0, {}, "");
    std::size_t heapBefore = mallinfo2().uordblks;
    for (int v = 1; v <= 10000; ++v) {
      Core::ContentChange c = Core::PartialContentChange{
          lsp::Range{lsp::Position{0, 0}, lsp::Position{0, 0}}, std::nullopt, "x"};
      updatePositionMapping(extras, file.uri, v, {c}, "");
      // Versions 10, 20 and so on up to 10,000 get a stored value, 1,000 in each run, which leaves
      // nine edits without one between two stores.
      if (v % 10 == 0)
        storeValue(extras, Typed{}, file,
                   Types::Value<int>(Types::Succeeded<int>{Core::VFSVersion{v}, v}), {});
      // Sampled after each edit, so the counter shows the peak and not just what is left at the
      // end.
      maxVersions = std::max(maxVersions, positionMappingVersions(extras, file.uri));
    }
    // Both readings become doubles before the subtraction, since an unsigned difference would wrap
    // if the heap had shrunk. This comes before the shutdown, while the state still holds its
    // mappings.
    heapGrowth = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
    shakeShut(*state);
  }
  // The version peak covers all runs, while the heap growth is that of the last run.
  st.counters["max_versions_kept"] = static_cast<double>(maxVersions);
  st.counters["heap_growth_bytes"] = heapGrowth;
}
BENCHMARK(BM_TenThousandEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
