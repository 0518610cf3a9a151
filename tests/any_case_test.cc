// The any-case lookup's paths, on names held in memory: the POSIX directory
// runs the same rule over fstatat and readdir.
#include "any_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory_platform.h"

namespace areastamp {
namespace {

struct Row {
  const char* what;
  std::vector<std::pair<const char*, std::int64_t>> files;  // name, size
  // Looked up first, so that the listing is made before the name itself.
  const char* before = nullptr;
  // What that listing shows, where files were renamed since.
  std::vector<std::string> listed;
  std::map<std::string, Found, std::less<>> answers;
  const char* spelled = "GAME.ZIP";  // the name as the list spells it
  MemoryDirectory::Listing listing = MemoryDirectory::Listing::names;
  Found found = Found::yes;
  std::int64_t size = 0;  // of the file found
  int listings = 1;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(AnyCaseDirectory, Paths) {
  using L = MemoryDirectory::Listing;
  const Found yes = Found::yes, absent = Found::absent, failed = Found::failed;
  // One row a line: what, the files, a name looked up before, what the
  // listing shows instead of the files, answers of single names, the name
  // as listed, the listing, what is found, its size, the listings made.
  // clang-format off
  const Row rows[] = {
      // A lower-case area is never listed.
      {"lower case on disk", {{"game.zip", 1}}, nullptr, {}, {}, "GAME.ZIP", L::names, yes, 1, 0},
      {"as spelled in lower case", {{"game.zip", 1}}, nullptr, {}, {}, "game.zip", L::names, yes, 1, 0},
      {"upper case on disk", {{"GAME.ZIP", 2}}, nullptr, {}, {}, "game.zip", L::names, yes, 2},
      {"the lower-case spelling wins", {{"GAME.ZIP", 2}, {"game.zip", 1}, {"Game.Zip", 3}}, "other.zip", {}, {}, "GAME.ZIP", L::names, yes, 1},
      {"else the first spelling byte by byte", {{"Game.Zip", 3}, {"GAME.ZIP", 2}}, nullptr, {}, {}, "Game.Zip", L::names, yes, 2},
      {"not there", {{"GAME.ZIP", 2}}, nullptr, {}, {}, "NONE.ZIP", L::names, absent},
      {"search-only folder: as spelled", {{"GAME.ZIP", 2}}, nullptr, {}, {}, "GAME.ZIP", L::refused, yes, 2},
      {"search-only folder: another spelling", {{"GAME.ZIP", 2}}, nullptr, {}, {}, "Game.Zip", L::refused, absent},
      {"search-only folder, listed already", {{"GAME.ZIP", 2}}, "other.zip", {}, {}, "GAME.ZIP", L::refused, yes, 2},
      {"renamed to lower case after the listing", {{"game.zip", 1}}, "other.zip", {"GAME.ZIP"}, {}, "GAME.ZIP", L::names, yes, 1},
      // The listing is made once: a file that had only its lower-case
      // name when it was made is not looked for under another.
      {"renamed from lower case after the listing", {{"GAME.ZIP", 2}}, "other.zip", {"game.zip"}, {}, "GAME.ZIP", L::names, absent},
      {"lower-case twin removed after the listing", {{"GAME.ZIP", 2}}, "other.zip", {"game.zip", "GAME.ZIP"}, {}, "GAME.ZIP", L::names, yes, 2},
      // Failures of the file system are never taken for absence.
      {"lower case fails", {{"GAME.ZIP", 2}}, nullptr, {}, {{"game.zip", failed}}, "GAME.ZIP", L::names, failed, 0, 0},
      {"spelling on disk fails", {{"GAME.ZIP", 2}}, nullptr, {}, {{"GAME.ZIP", failed}}, "GAME.ZIP", L::names, failed},
      {"lower-case twin fails", {{"GAME.ZIP", 2}, {"game.zip", 1}}, "other.zip", {}, {{"game.zip", failed}}, "GAME.ZIP", L::names, failed},
      {"retry after a rename fails", {}, "other.zip", {"GAME.ZIP"}, {{"game.zip", failed}}, "GAME.ZIP", L::names, failed},
      {"listing fails", {{"GAME.ZIP", 2}}, nullptr, {}, {}, "GAME.ZIP", L::failed, failed},
      {"listing failed before", {{"GAME.ZIP", 2}}, "other.zip", {}, {}, "GAME.ZIP", L::failed, failed},
      {"search-only folder: as spelled fails", {{"GAME.ZIP", 2}}, nullptr, {}, {{"GAME.ZIP", failed}}, "GAME.ZIP", L::refused, failed},
      {"listing runs out of memory", {{"GAME.ZIP", 2}}, "other.zip", {}, {}, "GAME.ZIP", L::out_of_memory, Found::out_of_memory},
  };
  // clang-format on
  for (const Row& row : rows) {
    MemoryDirectory dir;
    for (const auto& [name, size] : row.files) dir.add(name, {size, 0});
    dir.listed = row.listed;
    dir.listing = row.listing;
    dir.answers = row.answers;
    FileStatus status;
    if (row.before != nullptr) dir.find(row.before, row.before, &status);
    status = {};
    EXPECT_EQ(dir.find(lower(row.spelled), row.spelled, &status), row.found)
        << row.what;
    if (row.found == Found::yes) {
      EXPECT_EQ(status.size, row.size) << row.what;
    }
    EXPECT_EQ(dir.listings, row.listings) << row.what;
  }
}

// Every thread of the pool misses at once on a wrong-case area: one of
// them lists, the others wait for it and use its listing, whatever it
// found; a listing that ran out of memory is not made again.
TEST(AnyCaseDirectory, ListedOnceForAllThreads) {
  for (const auto listing :
       {MemoryDirectory::Listing::names, MemoryDirectory::Listing::failed,
        MemoryDirectory::Listing::out_of_memory}) {
    MemoryDirectory dir;
    for (int i = 0; i < 300; ++i)
      dir.add("F" + std::to_string(i) + ".ZIP", {i, 0});
    dir.listing = listing;
    const Found expected =
        listing == MemoryDirectory::Listing::names    ? Found::yes
        : listing == MemoryDirectory::Listing::failed ? Found::failed
                                                      : Found::out_of_memory;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = t; i < 300 + t; ++i) {
          const std::string name = "f" + std::to_string(i % 300) + ".zip";
          FileStatus status;
          const Found found = dir.find(name, name, &status);
          if (found == expected &&
              (found != Found::yes || status.size == i % 300))
            ++right;
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(right.load(), 8 * 300);
    EXPECT_EQ(dir.listings, 1);
  }
}

}  // namespace
}  // namespace areastamp
