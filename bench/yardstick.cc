// The lean yardstick: what the job costs at the least. It reads the list,
// makes one status query per entry line relative to the directory and
// writes the same bytes as areastamp, and does nothing else: no pieces of
// 512 characters, no case fallback, no checks beyond what it must do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

char in_buf[1 << 18];
char out_buf[1 << 18];
std::size_t out_used = 0;
int out_fd = -1;

void flush() {
  std::size_t done = 0;
  while (done < out_used) {
    const ssize_t n = write(out_fd, out_buf + done, out_used - done);
    if (n <= 0) _exit(1);
    done += static_cast<std::size_t>(n);
  }
  out_used = 0;
}

void put(const char* p, std::size_t n) {
  while (n > 0) {
    if (out_used == sizeof out_buf) flush();
    std::size_t k = sizeof out_buf - out_used;
    if (k > n) k = n;
    std::memcpy(out_buf + out_used, p, k);
    out_used += k;
    p += k;
    n -= k;
  }
}

// Writes text with each LF as CR LF.
void put_text(const char* p, std::size_t n) {
  while (n > 0) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    if (lf == nullptr) {
      put(p, n);
      return;
    }
    put(p, static_cast<std::size_t>(lf - p));
    put("\r\n", 2);
    n -= static_cast<std::size_t>(lf - p) + 1;
    p = lf + 1;
  }
}

bool white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

void handle(const std::string& line, int dir_fd, std::string& name,
            std::string& record) {
  const char c = line.empty() ? '\0' : line[0];
  if (c == '\0' || white(c) || std::strchr("+*;.?", c) != nullptr) {
    put_text(line.data(), line.size());
    return;
  }
  std::size_t t = 0;
  while (t < line.size() && !white(line[t])) ++t;
  name.assign(line, 0, t);
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
    std::fprintf(stderr, "yardstick: warning: '%s' not found, skipped.\n",
                 name.c_str());
    put_text(line.data(), line.size());
    return;
  }
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) blank = t;
  std::size_t d = blank < line.size() ? blank + 1 : blank;
  while (d < line.size() && white(line[d])) ++d;
  std::tm tm;
  const std::time_t mtime = st.st_mtime;
  localtime_r(&mtime, &tm);
  char fields[64];
  const int n = std::snprintf(
      fields, sizeof fields, " %8lld %02d/%02d/%02d ",
      static_cast<long long>(S_ISDIR(st.st_mode) ? 0 : st.st_size),
      tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  record.assign(line, 0, blank);
  if (blank < 12) record.append(12 - blank, ' ');
  record.append(fields, static_cast<std::size_t>(n));
  if (d < line.size())
    record.append(line, d);
  else if (line.back() == '\n')
    record.push_back('\n');
  put_text(record.data(), record.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int in_fd = open(argv[1], O_RDONLY);
  const int dir_fd = open(argv[2], O_RDONLY | O_DIRECTORY);
  out_fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in_fd < 0 || out_fd < 0) return 1;
  std::string line, name, record;
  bool done = false;
  while (!done) {
    const ssize_t got = read(in_fd, in_buf, sizeof in_buf);
    if (got <= 0) break;
    std::size_t n = static_cast<std::size_t>(got);
    if (const void* z = std::memchr(in_buf, '\x1a', n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(z) - in_buf);
      done = true;
    }
    const char* p = in_buf;
    const char* end = in_buf + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(
          std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = lf ? lf + 1 : end;
      for (const char* q = p; q < stop;) {
        const char* cr = static_cast<const char*>(
            std::memchr(q, '\r', static_cast<std::size_t>(stop - q)));
        const char* keep = cr ? cr : stop;
        line.append(q, static_cast<std::size_t>(keep - q));
        q = cr ? cr + 1 : stop;
      }
      p = stop;
      if (lf) {
        handle(line, dir_fd, name, record);
        line.clear();
      }
    }
  }
  if (!line.empty()) handle(line, dir_fd, name, record);
  flush();
  return close(out_fd) == 0 ? 0 : 1;
}
