// The CPU cost of the program's own code: the whole run over a list held in
// memory (text reader, line rules, record builder, writer), with a status
// query that answers from a hash table. Reported per line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "bench_area.h"
#include "driver.h"
#include "memory_platform.h"

namespace areastamp::bench {
namespace {

// Answers from the bench area's names, "f000123.zip", by their number, so
// that the query costs next to nothing beside the program's own work: one
// cache line per query, the name compared as two words.
class NumberedDirectory : public FileDirectory {
 public:
  explicit NumberedDirectory(const std::vector<BenchFile>& files) {
    for (const BenchFile& f : files) {
      std::string name = f.name;
      lower_ascii(name);
      Entry entry{};
      std::memcpy(entry.name, name.data(),
                  std::min(name.size(), sizeof entry.name - 1));
      entry.status = {f.size, f.mtime};
      files_.push_back(entry);
    }
  }
  Found find(std::string_view name, std::string_view,
             FileStatus* status) override {
    if (name.size() < 8 || name.size() >= sizeof(Entry::name) || name[0] != 'f')
      return Found::absent;
    std::size_t n = 0;
    for (std::size_t i = 1; i < 7; ++i) {
      if (name[i] < '0' || name[i] > '9') return Found::absent;
      n = n * 10 + static_cast<std::size_t>(name[i] - '0');
    }
    if (n >= files_.size()) return Found::absent;
    char key[sizeof(Entry::name)] = {};
    std::memcpy(key, name.data(), name.size());
    const Entry& entry = files_[n];
    if (std::memcmp(key, entry.name, sizeof key) != 0) return Found::absent;
    *status = entry.status;
    return Found::yes;
  }

 private:
  struct alignas(32) Entry {
    char name[16];  // NUL-padded
    FileStatus status;
  };
  std::vector<Entry> files_;
};

void run_list(benchmark::State& state, int entry_percent, int missing_percent) {
  const long lines = 1000000;
  const std::vector<BenchFile> files = bench_files(20000);
  ListMaker maker(files, entry_percent, missing_percent);
  std::string list;
  for (long i = 0; i < lines; ++i) maker.append_line(list);
  list.push_back('\x1a');

  NumberedDirectory directory(files);
  MemoryPlatform platform;
  platform.buffer_size = kStreamBufferSize;
  platform.files["list"] = list;
  platform.directories["dir"] = &directory;
  char a0[] = "areastamp", a1[] = "list", a2[] = "dir", a3[] = "out";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  for (auto _ : state) {
    platform.errors.clear();
    if (run(4, argv, platform) != 0) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(platform.files["out"].data());
  }
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(lines) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixedList(benchmark::State& state) { run_list(state, 60, 5); }
void BM_NoEntryLines(benchmark::State& state) { run_list(state, 0, 0); }

BENCHMARK(BM_MixedList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoEntryLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace areastamp::bench

int main(int argc, char** argv) {
  // The dates are local time; fix the zone so runs compare.
  setenv("TZ", "UTC0", 1);
  tzset();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
