/*
 * Draws file records and list lines from one small integer generator with fixed starting states,
 * so equal arguments give equal data on each run. bench_files fills a vector of records; a
 * ListMaker keeps a reference to such a vector, which must outlive it, and appends one line per
 * call to the caller's string. The generator state moves on with each draw, so the order of the
 * draws is part of the result.
 */
#include "bench_area.h"

#include <cstdio>

namespace areastamp::bench {

namespace {

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

const char* const kWords[] = {
    "utility", "for",       "DOS",  "v2.1",   "the",    "BBS",
    "door",    "game",      "with", "ANSI",   "files",  "archive",
    "viewer",  "(ASP)",     "and",  "source", "QWK",    "mail",
    "reader",  "fast",      "tiny", "editor", "FOSSIL", "driver",
    "upload",  "shareware", "menu", "system", "4DOS",   "batch"};
const char* const kExtensions[] = {".ZIP", ".ARJ", ".LZH", ".EXE", ".TXT"};

}  // namespace

std::vector<BenchFile> bench_files(int count) {
  std::vector<BenchFile> files;
  files.reserve(static_cast<std::size_t>(count));
  std::uint64_t state = 42;
  const std::int64_t from = 473385600;  // 1985-01-01
  const std::int64_t to = 1735689600;   // 2025-01-01
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%06d%s", i,
                  kExtensions[static_cast<std::size_t>(i) % 5]);
    // Size is drawn before time, in separate statements, so the order of the two draws is fixed;
    // swapping them changes the whole area.
    const std::int64_t size =
        static_cast<std::int64_t>(splitmix(state) % (4u << 20));
    const std::int64_t mtime =
        from + static_cast<std::int64_t>(splitmix(state) %
                                         static_cast<std::uint64_t>(to - from));
    files.push_back({name, size, mtime});
  }
  return files;
}

ListMaker::ListMaker(const std::vector<BenchFile>& files, int entry_percent,
                     int missing_percent)
    : files_(files),
      entry_percent_(entry_percent),
      missing_percent_(missing_percent) {}

std::uint64_t ListMaker::next() { return splitmix(state_); }

void ListMaker::append_words(std::string& out, int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(kWords[next() % (sizeof kWords / sizeof kWords[0])]);
  }
}

void ListMaker::append_line(std::string& out) {
  // One roll from 0 to 99 picks the kind of line. With 60 and 5, 0-59 name a file, 60-64 a missing
  // one, 65-94 continue, 95-97 are comments and 98-99 stay empty.
  const int roll = static_cast<int>(next() % 100);
  if (roll < entry_percent_ + missing_percent_) {
    const std::size_t start = out.size();
    if (roll < entry_percent_) {
      out.append(files_[next() % files_.size()].name);
    } else {
      char name[32];
      std::snprintf(name, sizeof name, "GONE%04d.ZIP",
                    static_cast<int>(next() % 10000));
      out.append(name);
    }
    // Pads the name to 13 columns: F000007.LZH has 11 characters and gets 2 spaces. The count is
    // unsigned, so a name must not exceed 13.
    out.append(13 - (out.size() - start), ' ');
    append_words(out, 5 + static_cast<int>(next() % 4));
  } else if (roll < 95) {
    out.append(13, ' ');
    append_words(out, 5 + static_cast<int>(next() % 4));
  } else if (roll < 98) {
    out.append("; ");
    append_words(out, 4);
  }
  out.append("\r\n");
}

}  // namespace areastamp::bench
