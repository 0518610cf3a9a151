#include "listing.h"

#include <cstring>

#include "ascii.h"

namespace areastamp {

LineKind classify(std::string_view line) {
  if (line.empty()) return LineKind::pass_through;
  const char c = line.front();
  if (is_white(c) || c == '\0') return LineKind::pass_through;
  if (c == '+' || c == '*' || c == ';' || c == '.' || c == '?')
    return LineKind::pass_through;
  return LineKind::entry;
}

std::string_view first_token(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && !is_white(line[n])) ++n;
  return line.substr(0, n);
}

EntrySplit split_entry(std::string_view line) {
  std::size_t end = line.find(' ');
  if (end == std::string_view::npos) end = first_token(line).size();
  std::size_t start = end < line.size() ? end + 1 : end;
  while (start < line.size() && is_white(line[start])) ++start;

  EntrySplit split{line.substr(0, end), line.substr(start)};
  // All white after the name: keep the line end, so the record still ends
  // its line and the next line is not glued onto it.
  if (split.description.empty() && !line.empty() && line.back() == '\n')
    split.description = line.substr(line.size() - 1);
  return split;
}

namespace {

void put_two_digits(char* out, long long n) {
  out[0] = static_cast<char>('0' + n / 10);
  out[1] = static_cast<char>('0' + n % 10);
}

// Writes n in decimal into the bytes before end; returns where it begins.
char* decimal(std::int64_t n, char* end) {
  char* p = end;
  // Work on the magnitude as unsigned so the most negative value is safe.
  std::uint64_t m =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (n < 0) *--p = '-';
  return p;
}

}  // namespace

void format_date(const CalendarDate* date, char out[8]) {
  if (date == nullptr) {
    for (int i = 0; i < 8; ++i) out[i] = "00/00/00"[i];
    return;
  }
  long long year = date->year % 100;
  if (year < 0) year += 100;
  put_two_digits(out, date->month);
  out[2] = '/';
  put_two_digits(out + 3, date->day);
  out[5] = '/';
  put_two_digits(out + 6, year);
}

char* put_record(char* out, std::string_view name, std::int64_t size,
                 std::string_view date, std::string_view description) {
  char digits[24];
  char* const digits_end = digits + sizeof digits;
  const char* const number = decimal(size, digits_end);
  const std::size_t number_length =
      static_cast<std::size_t>(digits_end - number);

  std::memcpy(out, name.data(), name.size());
  out += name.size();
  // The blanks that fill the name to 12 columns, the one after it and those
  // that right-align the size in 8: at most 20, written at once.
  const std::size_t blanks = (name.size() < 12 ? 12 - name.size() : 0) + 1 +
                             (number_length < 8 ? 8 - number_length : 0);
  std::memset(out, ' ', blanks);
  out += blanks;
  std::memcpy(out, number, number_length);
  out += number_length;
  *out++ = ' ';
  std::memcpy(out, date.data(), date.size());
  out += date.size();
  *out++ = ' ';
  std::memcpy(out, description.data(), description.size());
  return out + description.size();
}

void append_record(std::string& out, std::string_view name, std::int64_t size,
                   std::string_view date, std::string_view description) {
  const std::size_t start = out.size();
  out.resize(start + record_room(name, date, description));
  const char* const end =
      put_record(&out[start], name, size, date, description);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string_view lookup_name(std::string_view line, char* out, bool* usable) {
  const std::string_view token = first_token(line);
  // A "/" would reach outside the file directory and a NUL cannot be part
  // of a file name.
  *usable = true;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '/' || c == '\0') *usable = false;
    out[i] = lower_ascii(c);
  }
  return {out, token.size()};
}

void append_shown(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out.push_back('?');
      ++i;
    } else {
      out.push_back(c < 0x20 || c == 0x7F ? '?' : text[i]);
    }
  }
}

Annotator::Outcome Annotator::annotate(std::string_view line,
                                       const Lookup& lookup) {
  if (lookup.found != Found::yes) return {line, true};
  char date_text[8];
  format_date(lookup.dated ? &lookup.date : nullptr, date_text);
  const std::string_view date_view(date_text, sizeof date_text);
  const EntrySplit split = split_entry(line);
  // The buffer only grows, so after the first long lines nothing is
  // allocated; the record is built in place without filling it first.
  const std::size_t room =
      record_room(split.name, date_view, split.description);
  if (record_.size() < room) record_.resize(room);
  const char* const end = put_record(&record_[0], split.name, lookup.size,
                                     date_view, split.description);
  return {std::string_view(record_.data(),
                           static_cast<std::size_t>(end - record_.data())),
          false};
}

}  // namespace areastamp
