// The lean yardstick: what the job costs at the least, so that areastamp's
// ratios against it are honest. It reads the list with large reads, makes
// exactly one fstatat per entry line relative to the directory and one
// localtime_r per found entry, builds each record by hand straight into the
// output buffer and writes with large writes. It does nothing else: no
// pieces of 512 characters, no case fallback, no checks beyond what it must.
// With --flush it also keeps a safe replace's promise at the least it costs:
// a new file beside OUT, flushed, renamed over OUT, and the folder flushed.
//
//   yardstick [--flush] LIST DIR OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// A byte buffer that only grows, flushed to a descriptor with large writes.
struct Output {
  int fd = -1;
  char* data = nullptr;
  std::size_t used = 0;
  std::size_t size = 0;
  bool must = true;  // a failed write ends the run

  void flush() {
    std::size_t done = 0;
    while (done < used) {
      const ssize_t n = ::write(fd, data + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 && must) std::exit(1);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  }

  // Room for n more bytes; returns where they go.
  char* room(std::size_t n) {
    if (size - used < n) {
      flush();
      if (size < n) {
        data = static_cast<char*>(std::realloc(data, n));
        if (data == nullptr) std::exit(1);
        size = n;
      }
    }
    return data + used;
  }
};

Output out;
// Each warning goes out at once, as the job asks of a log that is read as
// the run goes: one write each, as areastamp makes.
Output warnings;
const char* shown_dir = "";
int dir_fd = -1;
char* name_buf = nullptr;
std::size_t name_size = 0;
char* clean_buf = nullptr;
std::size_t clean_size = 0;

bool is_white(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

void put_two(char* p, int n) {
  p[0] = static_cast<char>('0' + n / 10);
  p[1] = static_cast<char>('0' + n % 10);
}

void warn(const char* name, std::size_t n) {
  const std::size_t d = std::strlen(shown_dir);
  char* p = warnings.room(n + d + 64);
  const char head[] = "yardstick: warning: '";
  const char tail[] = "' not found, skipped.\n";
  std::memcpy(p, head, sizeof head - 1);
  p += sizeof head - 1;
  std::memcpy(p, shown_dir, d);
  p += d;
  *p++ = '/';
  std::memcpy(p, name, n);
  p += n;
  std::memcpy(p, tail, sizeof tail - 1);
  warnings.used += n + d + 1 + sizeof head - 1 + sizeof tail - 1;
  warnings.flush();
}

// Copies a line through unchanged, with a CR LF if it had a line end.
void pass(const char* p, std::size_t n, bool lf) {
  char* o = out.room(n + 2);
  std::memcpy(o, p, n);
  o += n;
  if (lf) {
    o[0] = '\r';
    o[1] = '\n';
  }
  out.used += n + (lf ? 2 : 0);
}

// One line without its CRs and LF.
void line(const char* p, std::size_t n, bool lf) {
  const char c = n > 0 ? p[0] : '\0';
  if (c == '\0' || is_white(c) || c == '+' || c == '*' || c == ';' ||
      c == '.' || c == '?') {
    pass(p, n, lf);
    return;
  }

  if (name_size <= n) {
    name_size = n + 64;
    name_buf = static_cast<char*>(std::realloc(name_buf, name_size));
    if (name_buf == nullptr) std::exit(1);
  }
  // The lookup name is the first word, lower-cased; a '/' or a NUL in it
  // names no file.
  std::size_t t = 0;
  bool usable = true;
  for (; t < n && !is_white(p[t]); ++t) {
    const char ch = p[t];
    if (ch == '/' || ch == '\0') usable = false;
    name_buf[t] = static_cast<unsigned char>(ch - 'A') < 26
                      ? static_cast<char>(ch - 'A' + 'a')
                      : ch;
  }
  name_buf[t] = '\0';
  struct stat st;
  if (!usable || ::fstatat(dir_fd, name_buf, &st, 0) != 0) {
    warn(name_buf, t);
    pass(p, n, lf);
    return;
  }

  // The name runs to the first blank; the description starts at the first
  // non-white character after it.
  const void* b = t < n ? std::memchr(p + t, ' ', n - t) : nullptr;
  const std::size_t blank =
      b ? static_cast<std::size_t>(static_cast<const char*>(b) - p) : t;
  std::size_t d = blank < n ? blank + 1 : blank;
  while (d < n && is_white(p[d])) ++d;

  char* const start = out.room(blank + n - d + 12 + 1 + 20 + 1 + 8 + 1 + 2);
  char* o = start;
  std::memcpy(o, p, blank);
  o += blank;
  for (std::size_t i = blank; i < 12; ++i) *o++ = ' ';
  *o++ = ' ';

  char digits[24];
  char* const digits_end = digits + sizeof digits;
  char* q = digits_end;
  unsigned long long size =
      S_ISDIR(st.st_mode) ? 0 : static_cast<unsigned long long>(st.st_size);
  do {
    *--q = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  const std::size_t len = static_cast<std::size_t>(digits_end - q);
  for (std::size_t i = len; i < 8; ++i) *o++ = ' ';
  std::memcpy(o, q, len);
  o += len;
  *o++ = ' ';

  std::tm tm;
  const std::time_t mtime = st.st_mtime;
  if (localtime_r(&mtime, &tm) != nullptr) {
    int year = (tm.tm_year + 1900) % 100;
    if (year < 0) year += 100;
    put_two(o, tm.tm_mon + 1);
    o[2] = '/';
    put_two(o + 3, tm.tm_mday);
    o[5] = '/';
    put_two(o + 6, year);
  } else {
    std::memcpy(o, "00/00/00", 8);
  }
  o += 8;
  *o++ = ' ';
  std::memcpy(o, p + d, n - d);
  o += n - d;
  if (lf) {
    *o++ = '\r';
    *o++ = '\n';
  }
  out.used += static_cast<std::size_t>(o - start);
}

// A line as read, up to its LF: drops a trailing CR cheaply and any other CR
// the slow way, as DOS text has them only before the LF.
void raw_line(const char* p, std::size_t n, bool lf) {
  if (n > 0 && p[n - 1] == '\r') --n;
  if (std::memchr(p, '\r', n) == nullptr) {
    line(p, n, lf);
    return;
  }
  if (clean_size < n) {
    clean_size = n;
    clean_buf = static_cast<char*>(std::realloc(clean_buf, clean_size));
    if (clean_buf == nullptr) std::exit(1);
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != '\r') clean_buf[k++] = p[i];
  line(clean_buf, k, lf);
}

}  // namespace

int main(int argc, char** argv) {
  const bool flush = argc == 5 && std::strcmp(argv[1], "--flush") == 0;
  if (flush)
    ++argv;
  else if (argc != 4)
    return 2;
  const int in_fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return 1;
  const std::string target = argv[3];
  const std::string written = flush ? target + ".new" : target;
  out.fd =
      ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) return 1;
  dir_fd = ::open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC);
  shown_dir = argv[2];
  warnings.fd = STDERR_FILENO;
  warnings.must = false;

  std::size_t in_size = kBufferSize;
  char* in = static_cast<char*>(std::malloc(in_size));
  out.room(kBufferSize);
  warnings.room(std::size_t{64} << 10);
  if (in == nullptr) return 1;

  std::size_t have = 0;  // bytes of an unfinished line at the buffer's start
  bool at_end = false;
  while (!at_end) {
    if (have == in_size) {
      in_size *= 2;
      in = static_cast<char*>(std::realloc(in, in_size));
      if (in == nullptr) return 1;
    }
    const ssize_t got = ::read(in_fd, in + have, in_size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    std::size_t n = static_cast<std::size_t>(got);
    if (n == 0) at_end = true;
    // A Ctrl-Z ends the text.
    if (const void* z = std::memchr(in + have, '\x1a', n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(z) - (in + have));
      at_end = true;
    }
    const char* p = in;
    const char* const end = in + have + n;
    const char* lf = static_cast<const char*>(std::memchr(
        in + have, '\n', n));  // the unfinished line had no LF so far
    while (lf != nullptr) {
      raw_line(p, static_cast<std::size_t>(lf - p), true);
      p = lf + 1;
      lf = static_cast<const char*>(
          std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    }
    have = static_cast<std::size_t>(end - p);
    if (at_end) {
      if (have > 0) raw_line(p, have, false);
    } else if (p != in) {
      std::memmove(in, p, have);
    }
  }
  out.flush();
  warnings.flush();
  if (flush) {
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (::fsync(out.fd) != 0 || folder_fd < 0 ||
        ::rename(written.c_str(), target.c_str()) != 0 ||
        ::fsync(folder_fd) != 0)
      return 1;
  }
  return ::close(out.fd) == 0 ? 0 : 1;
}
