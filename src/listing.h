// The FILES.BBS line rules and the output record.
//
// A listing line is one piece of at most 512 characters as the text reader
// gives it, with its LF when it reached one. Everything here works on the
// bytes as they are: white space and case are this program's own, never the
// locale's.
#ifndef AREASTAMP_LISTING_H
#define AREASTAMP_LISTING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "local_time.h"
#include "lookup.h"

namespace areastamp {

// Blank, tab, LF, VT, FF and CR; no byte of 0x80 or above.
inline bool is_white(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

enum class LineKind { pass_through, entry };

// Decides by the first character alone: white space, one of "+*;.?", a NUL,
// or an empty piece is passed through; anything else is an entry line.
LineKind classify(std::string_view line);

// The whole first token of an entry line: up to the first white space.
std::string_view first_token(std::string_view line);

struct EntrySplit {
  std::string_view name;  // up to the first blank (or the first token)
  std::string_view
      description;  // from its first non-white character; keeps the LF
};

// Splits an entry line at its first blank. A line without a blank splits
// after its first token. A description that is only white space becomes the
// line's LF, or nothing when the line has none.
EntrySplit split_entry(std::string_view line);

// The date as "%m/%d/%y", or "00/00/00" when there is none (a time that
// local time cannot convert). Writes exactly 8 characters.
void format_date(const CalendarDate* date, char out[8]);

// Writes "%-12s %8lld %s %s" at out: name filled to 12 columns, size
// right-aligned in 8, the date, the description. Nothing is cut. out must
// have record_room() bytes; returns the end of the record.
char* put_record(char* out, std::string_view name, std::int64_t size,
                 std::string_view date, std::string_view description);

// Enough room for any record of these fields: padding, blanks and a 64-bit
// size with its sign.
inline std::size_t record_room(std::string_view name, std::string_view date,
                               std::string_view description) {
  return name.size() + 12 + 1 + 20 + 1 + date.size() + 1 + description.size();
}

// Appends the same record to out.
void append_record(std::string& out, std::string_view name, std::int64_t size,
                   std::string_view date, std::string_view description);

// The lookup name of an entry line: its whole first token, lower-cased into
// out, which has room for the line. usable is false when the token can name
// no file in the directory (it holds "/" or a NUL): it is then not queried.
std::string_view lookup_name(std::string_view line, char* out, bool* usable);

// Appends text as every message shows it: each control code as "?" (the
// bytes below 0x20, 0x7F, and U+0080 to U+009F in UTF-8, 0xC2 0x80 to
// 0xC2 0x9F), so that neither a list nor a command line can send control
// codes to a terminal. Other bytes of 0x80 and above stay, whatever they
// encode.
void append_shown(std::string& out, std::string_view text);

// Builds the text to write for the entry lines of one run. Its buffer is
// reused from line to line.
class Annotator {
 public:
  struct Outcome {
    std::string_view text;  // what to write in the line's place
    bool missing;           // the file was not found: warn
  };

  // line must be an entry line and lookup what the query of its lookup
  // name found: the file, or none (Found::absent). The returned text stays
  // valid until the next call.
  Outcome annotate(std::string_view line, const Lookup& lookup);

 private:
  std::string record_;
};

}  // namespace areastamp

#endif
