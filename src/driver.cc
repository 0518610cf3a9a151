#include "driver.h"

#include <new>
#include <string>

#include "case_fold.h"
#include "listing.h"
#include "lookahead.h"

namespace areastamp {

namespace {

enum class Failure { none, read, write, search, memory };

// Every message of the run, built in one place: the program name, the
// lists' names and the looked-up paths as they are shown. The usage text
// keeps its old names of LIST, DIR and OUT, and no fatal message ends with
// a line end, as in every earlier version: the scripts and programs that
// read them match them as they are.
class Messages {
 public:
  Messages(Platform& platform, const char* argv0) : platform_(platform) {
    append_shown(program_, argv0 != nullptr ? argv0 : "");
    lower_ascii(program_);
    out_of_memory_ = program_ + ": out of memory";
  }

  void usage() {
    text_.assign("usage: ");
    text_.append(program_);
    text_.append(" <files.bbs> <filepath> <output>");
    platform_.report(text_);
  }

  // "<program>: <what> '<name>'"; gives the failing status.
  int fail(const char* what, const char* name) {
    text_.assign(program_);
    text_.append(": ");
    text_.append(what);
    text_.append(" '");
    append_shown(text_, name);
    text_.push_back('\'');
    platform_.report(text_);
    return 1;
  }

  // Built when memory was still there.
  int out_of_memory() {
    platform_.report(out_of_memory_);
    return 1;
  }

  // path ends with the listed name, of name_size bytes.
  void missing(std::string_view path, std::size_t name_size) {
    text_.assign(program_);
    text_.append(": warning: '");
    text_.append(path);
    const std::size_t name_end = text_.size();
    text_.append("' not found, skipped.\n");
    platform_.report_warning(
        text_, std::string_view(text_).substr(name_end - name_size, name_size));
  }

 private:
  Platform& platform_;
  std::string program_;
  std::string out_of_memory_;
  std::string text_;  // reused for every message
};

// Writes each piece in its place: a record for a found entry, and the
// warning first for a missing one.
class PieceWriter {
 public:
  PieceWriter(Platform& platform, Annotator& annotator, TextWriter& writer,
              Messages& messages)
      : platform_(platform),
        annotator_(annotator),
        writer_(writer),
        messages_(messages) {}

  Failure write(const Lookahead::Piece& piece) {
    std::string_view text = piece.text;
    if (piece.entry) {
      if (piece.lookup.out_of_memory) return Failure::memory;
      if (piece.lookup.failed) return Failure::search;
      const std::string_view name =
          piece.lookup.found
              ? piece.name
              : platform_.warning_name(piece.spelled(), piece.name, shown_);
      const Annotator::Outcome outcome =
          annotator_.annotate(piece.text, name, piece.lookup);
      if (outcome.missing)
        messages_.missing(annotator_.missing_path(), name.size());
      text = outcome.text;
    }
    // A piece, or a record that ends as its piece ends: no LF but the last.
    return writer_.write_line(text) ? Failure::none : Failure::write;
  }

 private:
  Platform& platform_;
  Annotator& annotator_;
  TextWriter& writer_;
  Messages& messages_;
  char shown_[kPieceSize];  // a missing entry's name as its warning shows it
};

// Writes the pieces kept, oldest first, until none is left.
Failure drain(Lookahead& lookahead, PieceWriter& out) {
  while (const Lookahead::Piece* piece = lookahead.next())
    if (const Failure f = out.write(*piece); f != Failure::none) return f;
  return Failure::none;
}

// Takes one piece read: written now, or kept until its lookup is done and
// the pieces before it are written.
Failure take(TextReader& reader, Lookahead& lookahead, PieceWriter& out) {
  // Only the first piece of a line says what the line is; the rest of a
  // long line is carried along as it stands.
  const std::string_view text = reader.piece();
  const bool entry =
      !reader.continues_line() && classify(text) == LineKind::entry;
  const Lookahead::Piece* now = lookahead.take(text, entry);
  return now != nullptr ? out.write(*now) : Failure::none;
}

Failure annotate_list(TextReader& reader, Lookahead& lookahead,
                      PieceWriter& out) {
  for (;;) {
    // Read ahead while there is room, so that the lookups of the entries
    // ahead run while the pieces before them are written.
    while (!lookahead.has_room())
      if (const Failure f = out.write(*lookahead.next()); f != Failure::none)
        return f;
    const TextReader::Status status = reader.next();
    if (status != TextReader::Status::piece) {
      // What was read before the end or a failure is written first, as one
      // piece at a time would have been.
      const Failure f = drain(lookahead, out);
      if (f != Failure::none) return f;
      return status == TextReader::Status::error ? Failure::read
                                                 : Failure::none;
    }
    if (const Failure f = take(reader, lookahead, out); f != Failure::none)
      return f;
  }
}

int annotate(const char* list_path, const char* directory_path,
             const char* output_path, Platform& platform, Messages& messages) {
  // Lookups use the directory as typed; warnings show it lower-cased.
  std::string shown_directory = directory_path;
  lower_ascii(shown_directory);

  std::unique_ptr<Input> input = platform.open_input(list_path);
  if (!input) return messages.fail("couldn't open", list_path);
  // Nothing of OUT changes before it is known not to be the list.
  std::unique_ptr<Output> output = platform.open_output(output_path, *input);
  if (!output || may_be_the_list(output->facts()))
    return messages.fail("couldn't create", output_path);
  // Everything that can fail is open before OUT may be cut.
  std::unique_ptr<FileDirectory> directory =
      platform.open_directory(directory_path);
  if (!directory) return messages.fail("couldn't search", directory_path);
  ByteSink* const sink = output->begin();
  if (sink == nullptr) return messages.fail("couldn't create", output_path);

  TextReader reader(input->source(), platform.stream_buffer_size());
  TextWriter writer(*sink, platform.stream_buffer_size());
  Annotator annotator(shown_directory);
  Lookahead lookahead(platform, *directory);
  PieceWriter out(platform, annotator, writer, messages);
  const Failure failure = annotate_list(reader, lookahead, out);
  // No query may still run when the run ends or reports its failure.
  lookahead.stop();
  switch (failure) {
    case Failure::none:
      break;
    case Failure::read:
      // An output written in place keeps every whole line read before the
      // failure; a new file is dropped, and OUT stays as it was.
      writer.close();
      return messages.fail("couldn't read", list_path);
    case Failure::write:
      return messages.fail("couldn't write", output_path);
    case Failure::search:
      // An answer of DIR cannot be trusted: nothing more is written.
      return messages.fail("couldn't search", directory_path);
    case Failure::memory:
      return messages.out_of_memory();
  }
  input.reset();
  if (!writer.close() || !output->commit())
    return messages.fail("couldn't write", output_path);
  return 0;
}

}  // namespace

bool may_be_the_list(const OutputFacts& out) {
  if (!out.exists || out.stream) return false;
  if (out.same_file) return true;
  if (!out.same_folder) return false;
  if (!out.folds_case) return out.list_name == out.out_name;
  // A folder may fold more letters than the table knows: where OUT may be
  // cut, names that could be one in such a folder are refused too.
  return same_folded(out.list_name, out.out_name) ||
         (out.may_be_cut && alike_but_non_ascii(out.list_name, out.out_name));
}

int run(int argc, char** argv, Platform& platform) {
  try {
    Messages messages(platform, argc > 0 ? argv[0] : nullptr);
    if (argc != 4) {
      messages.usage();
      return 1;
    }
    try {
      return annotate(argv[1], argv[2], argv[3], platform, messages);
    } catch (const std::bad_alloc&) {
      return messages.out_of_memory();
    }
  } catch (const std::bad_alloc&) {
    // Not even the program name could be kept.
    platform.report("areastamp: out of memory");
    return 1;
  }
}

}  // namespace areastamp
