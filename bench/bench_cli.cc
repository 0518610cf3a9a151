// Times areastamp against the lean yardstick on a synthetic area, and the
// upper-case area against the lower-case one, and takes their peak memory.
//
//   areastamp_bench AREASTAMP YARDSTICK [--runs N] [--lines N] [--big N]
//
// Each pair of commands runs alternately, the median of each is taken, and
// the ratios are printed as a Markdown table.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_area.h"

namespace {

using areastamp::bench::BenchFile;
using areastamp::bench::ListMaker;

void die(const std::string& what) {
  std::fprintf(stderr, "areastamp_bench: %s\n", what.c_str());
  std::exit(1);
}

void make_area(const std::string& dir, const std::vector<BenchFile>& files,
               bool upper) {
  if (mkdir(dir.c_str(), 0755) != 0) die("cannot make " + dir);
  for (const BenchFile& f : files) {
    std::string name = f.name;
    if (!upper)
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sparse: the size is set, no blocks are written.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(f.size)) != 0)
      die("cannot make " + path);
    close(fd);
    const timespec times[2] = {{static_cast<time_t>(f.mtime), 0},
                               {static_cast<time_t>(f.mtime), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

void make_list(const std::string& path, const std::vector<BenchFile>& files,
               long lines, int entry_percent, int missing_percent) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot write " + path);
  ListMaker maker(files, entry_percent, missing_percent);
  std::string chunk;
  for (long i = 0; i < lines; ++i) {
    maker.append_line(chunk);
    if (chunk.size() > (1u << 20)) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      chunk.clear();
    }
  }
  chunk.push_back('\x1a');
  std::fwrite(chunk.data(), 1, chunk.size(), f);
  if (std::fclose(f) != 0) die("cannot write " + path);
}

struct Sample {
  double seconds;
  long max_rss_kb;
};

Sample run(const std::vector<std::string>& argv) {
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait failed");
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("command failed: " + argv[0]);
  return {static_cast<double>(t1.tv_sec - t0.tv_sec) +
              static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9,
          usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pair {
  double a, b;
};

// Runs a and b alternately, after one warm-up run each.
Pair compare(const std::vector<std::string>& a,
             const std::vector<std::string>& b, int runs) {
  run(a);
  run(b);
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    ta.push_back(run(a).seconds);
    tb.push_back(run(b).seconds);
  }
  return {median(ta), median(tb)};
}

bool same_file(const std::string& x, const std::string& y) {
  std::FILE* a = std::fopen(x.c_str(), "rb");
  std::FILE* b = std::fopen(y.c_str(), "rb");
  bool same = a && b;
  char ba[1 << 16], bb[1 << 16];
  while (same) {
    const std::size_t na = std::fread(ba, 1, sizeof ba, a);
    const std::size_t nb = std::fread(bb, 1, sizeof bb, b);
    same = na == nb && std::memcmp(ba, bb, na) == 0;
    if (na == 0) break;
  }
  if (a) std::fclose(a);
  if (b) std::fclose(b);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    die("usage: areastamp_bench AREASTAMP YARDSTICK [--runs N] [--lines N] "
        "[--big N]");
  const std::string areastamp = argv[1];
  const std::string yardstick = argv[2];
  int runs = 5;
  long lines = 1000000;
  long big = 10000000;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (opt == "--lines")
      lines = std::atol(argv[i + 1]);
    else if (opt == "--big")
      big = std::atol(argv[i + 1]);
    else
      die("unknown option " + opt);
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string work =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/areastamp-bench-XXXXXX";
  if (mkdtemp(work.data()) == nullptr) die("cannot make a temporary folder");
  std::fprintf(stderr, "making the area in %s ...\n", work.c_str());

  const std::vector<BenchFile> files = areastamp::bench::bench_files(20000);
  const std::string lower = work + "/lower", upper = work + "/upper";
  make_area(lower, files, false);
  make_area(upper, files, true);
  const std::string mixed = work + "/mixed.bbs", plain = work + "/plain.bbs",
                    huge = work + "/huge.bbs";
  make_list(mixed, files, lines, 60, 5);
  make_list(plain, files, lines, 0, 0);
  make_list(huge, files, big, 60, 5);
  const std::string out_a = work + "/a.out", out_b = work + "/b.out";

  std::fprintf(stderr, "timing, %d runs each ...\n", runs);
  const Pair m = compare({areastamp, mixed, lower, out_a},
                         {yardstick, mixed, lower, out_b}, runs);
  if (!same_file(out_a, out_b))
    die("areastamp and the yardstick differ on the mixed list");
  const Pair p = compare({areastamp, plain, lower, out_a},
                         {yardstick, plain, lower, out_b}, runs);
  if (!same_file(out_a, out_b))
    die("areastamp and the yardstick differ on the plain list");
  const Pair c = compare({areastamp, mixed, upper, out_a},
                         {areastamp, mixed, lower, out_b}, runs);
  if (!same_file(out_a, out_b)) die("the upper-case area gives other output");
  const long rss_small = run({areastamp, mixed, lower, out_a}).max_rss_kb;
  const long rss_big = run({areastamp, huge, lower, out_b}).max_rss_kb;

  std::printf("| measure | areastamp | reference | ratio | target |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf(
      "| mixed list, %ld lines, vs yardstick | %.3f s | %.3f s | %.3f | <= "
      "1.10 |\n",
      lines, m.a, m.b, m.a / m.b);
  std::printf(
      "| no entry lines, vs yardstick | %.3f s | %.3f s | %.3f | <= 1.25 |\n",
      p.a, p.b, p.a / p.b);
  std::printf(
      "| upper-case area vs lower-case area | %.3f s | %.3f s | %.3f | <= 1.15 "
      "|\n",
      c.a, c.b, c.a / c.b);
  std::printf(
      "| peak memory, %ld vs %ld lines | %ld KB | %ld KB | %+ld KB | within "
      "256 KB |\n",
      big, lines, rss_big, rss_small, rss_big - rss_small);

  const std::string cleanup = "rm -rf '" + work + "'";
  if (std::system(cleanup.c_str()) != 0) die("cannot remove " + work);
  return 0;
}
