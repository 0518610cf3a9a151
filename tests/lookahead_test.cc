// The overlapped queries must not change a byte, a warning or the order of
// anything a user sees: each run here is compared with the same run made
// one query at a time, over a directory whose answers come back late and
// out of order.
#include "lookahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "memory_platform.h"

namespace areastamp {
namespace {

struct Outcome {
  int status;
  std::string output, errors;
  int queries;
  int threads;
};

struct Config {
  unsigned cpus = 1;
  int max_delay_us = 0;
  int thread_limit = -1;
  int read_fail_at = 0;
  int write_fail_at = 0;
  bool threads_run_first = false;
};

Outcome run_list(const std::string& list, const Config& setup) {
  MemoryDirectory area;
  for (int i = 0; i < 300; ++i)
    area.add((i % 2 ? "F" : "f") + std::to_string(i) + ".ZIP",
             {std::int64_t{1000} * i, 762868800 + std::int64_t{86400} * i});
  area.add("Both.ZIP", {1, 0});
  area.add("both.zip", {2, 0});
  area.max_delay_us = setup.max_delay_us;
  MemoryPlatform platform;
  platform.buffer_size = 4096;
  platform.read_chunk = 1000;
  platform.files["list"] = list;
  platform.directories["dir"] = &area;
  platform.cpus = setup.cpus;
  platform.thread_limit = setup.thread_limit;
  platform.read_fail_at = setup.read_fail_at;
  platform.write_fail_at = setup.write_fail_at;
  platform.threads_run_first = setup.threads_run_first;
  char a0[] = "as", a1[] = "list", a2[] = "dir", a3[] = "out";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  const int status = run(4, argv, platform);
  return {status, platform.files["out"], platform.errors, area.queries.load(),
          platform.threads_started};
}

// Entries found and missing, names in both cases and with "/", comments,
// continuations, long lines and a NUL; longer than the window, so that it
// fills and drains many times.
std::string mixed_list(int lines) {
  std::string list;
  for (int i = 0; i < lines; ++i) {
    const int n = (i * 7919) % 400;
    switch (i % 9) {
      case 0:
        list += "F" + std::to_string(n) + ".ZIP   A file\r\n";
        break;
      case 1:
        list += "f" + std::to_string(n) + ".zip\tTabbed\r\n";
        break;
      case 2:
        list += "             continued\r\n";
        break;
      case 3:
        list += "; comment\r\n";
        break;
      case 4:
        list += "BOTH.ZIP two spellings\r\n";
        break;
      case 5:
        list += "A/B.ZIP never queried\r\n";
        break;
      case 6:
        list += "F1.ZIP " + std::string(1500, 'x') + "\r\n";
        break;
      case 7:
        list += std::string("NUL\0.ZIP x\r\n", 12);
        break;
      default:
        list += "\r\n";
        break;
    }
  }
  return list;
}

void expect_same(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_TRUE(a.output == b.output) << "outputs differ";
  EXPECT_EQ(a.errors, b.errors);
}

TEST(Lookahead, SameBytesAndWarningsInTheSameOrder) {
  const std::string list = mixed_list(20000);
  const Outcome one = run_list(list, {});
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.threads, 0);
  // One query per entry line whose name can name a file.
  EXPECT_EQ(one.queries, 20000 / 9 * 4 + 2);

  // Cheap queries on many processors, and slow ones, late and out of order
  // (up to 3 ms: some systems sleep no less than a millisecond).
  for (const Config& setup : {Config{8, 0}, Config{2, 3000}, Config{1, 3000}}) {
    const Outcome many = run_list(list, setup);
    expect_same(many, one);
    EXPECT_EQ(many.queries, one.queries);
    EXPECT_GT(many.threads, 0) << setup.cpus;
  }
}

TEST(Lookahead, ThreadsThatCannotBeStartedAreDoneWithout) {
  const std::string list = mixed_list(3000);
  const Outcome one = run_list(list, {});
  for (int limit : {0, 1, 5}) {
    const Outcome some = run_list(list, {8, 300, limit});
    expect_same(some, one);
    EXPECT_EQ(some.threads, limit);
  }
}

// A thread may run before the call that started it returns, while the
// driver has just run a query itself: it must take only queries that were
// queued for it, and each of them once (ThreadSanitizer watches the
// hand-offs in its build).
TEST(Lookahead, ThreadsThatRunBeforeTheirStartReturns) {
  const std::string list = mixed_list(6000);
  const Outcome one = run_list(list, {});
  for (unsigned cpus : {2u, 4u, 8u}) {
    Config setup;
    setup.cpus = cpus;
    setup.threads_run_first = true;
    const Outcome many = run_list(list, setup);
    expect_same(many, one);
    EXPECT_EQ(many.queries, one.queries) << cpus;
    EXPECT_GT(many.threads, 0) << cpus;
  }
}

// A read or write that fails while queries are in flight ends the run
// where one query at a time would have ended it, with the same warnings
// before the message and the same bytes in the output.
TEST(Lookahead, FailuresWhileQueriesAreInFlight) {
  const std::string list = mixed_list(2000);
  for (int n : {1, 2, 3, 7, 20, 40}) {
    Config one;
    one.read_fail_at = n;
    Config many = one;
    many.cpus = 4;
    many.max_delay_us = 200;
    expect_same(run_list(list, many), run_list(list, one));
    one.read_fail_at = many.read_fail_at = 0;
    one.write_fail_at = many.write_fail_at = n;
    const Outcome expected = run_list(list, one);
    EXPECT_EQ(expected.status, 1);
    expect_same(run_list(list, many), expected);
  }
}

}  // namespace
}  // namespace areastamp
