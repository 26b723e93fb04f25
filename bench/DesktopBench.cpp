// The desktop's in-process figures: reading the largest inbox page into the
// model, and the heap the loaded model keeps, against the reply's size.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QByteArray>
#include <QGuiApplication>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "InboxModel.h"
#include "MaximalPage.h"
#include "RatioReporter.h"

namespace {

const QByteArray& page() {
  static const QByteArray bytes =
      QByteArray::fromStdString(zarvopr::desktop::testing::maximalPage());
  return bytes;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// The floor: the same bytes parsed into a JSON tree and nothing more.
void BM_ParseMaximalInboxPage(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::monotonic_resource arena;
    auto value = boost::json::parse(std::string_view(page().constData(), page().size()), &arena);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page().size());
}
BENCHMARK(BM_ParseMaximalInboxPage)->Unit(benchmark::kMillisecond);

void BM_ReadMaximalInboxIntoModel(benchmark::State& state) {
  zarvopr::desktop::InboxModel model;
  for (auto _ : state) {
    auto content = zarvopr::desktop::InboxContent::read(page());
    model.setContent(std::move(*content));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page().size());
  state.counters["rows"] = static_cast<double>(model.content().rowCount);
}
BENCHMARK(BM_ReadMaximalInboxIntoModel)->Unit(benchmark::kMillisecond);

// What the loaded model keeps on the heap, over the reply's bytes (manual
// time carries the ratio, so that the reporter shows it).
void BM_MaximalInboxModelHeap(benchmark::State& state) {
  double kept = 0;
  const QByteArray& bytes = page();
  for (auto _ : state) {
    malloc_trim(0);
    size_t before = heapInUse();
    auto model = std::make_unique<zarvopr::desktop::InboxModel>();
    model->setContent(std::move(*zarvopr::desktop::InboxContent::read(bytes)));
    kept = static_cast<double>(heapInUse() - before);
    model.reset();
    state.SetIterationTime(kept / static_cast<double>(bytes.size()));
  }
  state.counters["reply_MiB"] = static_cast<double>(bytes.size()) / 1048576.0;
  state.counters["model_MiB"] = kept / 1048576.0;
}
BENCHMARK(BM_MaximalInboxModelHeap)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// One byte per byte of reply, as a manual time of one second per unit.
void BM_ReplyBytes(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0);
}
BENCHMARK(BM_ReplyBytes)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  using zarvopr::bench::RatioReporter;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({
      {"maximal page into the model / JSON parse", "BM_ReadMaximalInboxIntoModel", false,
       "BM_ParseMaximalInboxPage", std::nullopt},
      {"heap of the loaded model / reply bytes", "BM_MaximalInboxModelHeap", false, "BM_ReplyBytes",
       std::nullopt},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
