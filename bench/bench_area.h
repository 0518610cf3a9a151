// A synthetic file area for the benchmarks: files with names, sizes and
// times, and lists of any length that name them, made the same every time.
#ifndef AREASTAMP_BENCH_AREA_H
#define AREASTAMP_BENCH_AREA_H

#include <cstdint>
#include <string>
#include <vector>

namespace areastamp::bench {

struct BenchFile {
  std::string name;  // upper case, as the list names it
  std::int64_t size;
  std::int64_t mtime;
};

// count files of up to 4 MB with times from 1985 to 2025.
std::vector<BenchFile> bench_files(int count);

// Makes the lines of a list one at a time, in CR LF. entry_percent of them
// name a file of the area, missing_percent name no file, and the rest are
// indented continuation lines, comments and empty lines.
class ListMaker {
 public:
  ListMaker(const std::vector<BenchFile>& files, int entry_percent,
            int missing_percent);
  void append_line(std::string& out);

 private:
  std::uint64_t next();
  void append_words(std::string& out, int count);

  const std::vector<BenchFile>& files_;
  int entry_percent_;
  int missing_percent_;
  std::uint64_t state_ = 0x243F6A8885A308D3ULL;
};

}  // namespace areastamp::bench

#endif
