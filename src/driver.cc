#include "driver.h"

#include <new>
#include <string>

#include "ascii.h"
#include "case_fold.h"
#include "listing.h"
#include "lookahead.h"

namespace areastamp {

namespace {

enum class Failure { none, read, write, search, memory };

// Out of memory before the program name could be kept.
constexpr std::string_view kNamelessOutOfMemory = "areastamp: out of memory";

// Every message of the run, built in one place: the program name, the
// lists' names and the looked-up paths as they are shown. The usage text
// keeps its old names of LIST, DIR and OUT, and no fatal message ends with
// a line end, as in every earlier version: the scripts and programs that
// read them match them as they are.
class Messages {
 public:
  // Hands the platform the message for want of memory: built now, while
  // there is memory, so that telling it later needs none.
  Messages(Platform& platform, const char* argv0) : platform_(platform) {
    append_shown(program_, argv0 != nullptr ? argv0 : "");
    lower_ascii(program_);
    out_of_memory_ = program_ + ": out of memory";
    platform_.on_out_of_memory(out_of_memory_);
  }
  ~Messages() { platform_.on_out_of_memory(kNamelessOutOfMemory); }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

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

  // The end of a run that had every file open: 0, or 1 with the message of
  // its failure.
  int ended(Failure failure, const char* list, const char* directory,
            const char* output) {
    switch (failure) {
      case Failure::none:
        return 0;
      case Failure::read:
        return fail("couldn't read", list);
      case Failure::write:
        return fail("couldn't write", output);
      case Failure::search:
        // An answer of DIR cannot be trusted: nothing more was written.
        return fail("couldn't search", directory);
      case Failure::memory:
        break;
    }
    return out_of_memory();
  }

  // A query's answer; built when memory was still there.
  int out_of_memory() {
    platform_.report(out_of_memory_);
    return 1;
  }

  // The file directory of the run, as typed.
  void directory(const char* typed) {
    // Lookups use it as typed; warnings show it lower-cased.
    directory_.clear();
    append_shown(directory_, typed);
    lower_ascii(directory_);
  }

  // The warning for a listed file not found, with its lookup path; name is
  // the listed name as the directory shows it (FileDirectory::shown_name).
  void missing(std::string_view name) {
    text_.assign(program_);
    text_.append(": warning: '");
    text_.append(directory_);
    text_.push_back('/');
    append_shown(text_, name);
    text_.append("' not found, skipped.\n");
    platform_.report(text_);
  }

 private:
  Platform& platform_;
  std::string program_;
  std::string directory_;
  std::string out_of_memory_;
  std::string text_;  // reused for every message
};

// Writes each piece in its place: a record for a found entry, and the
// warning first for a missing one. Like the text writer it keeps its first
// failure, and writes nothing after it.
class PieceWriter {
 public:
  PieceWriter(const FileDirectory& directory, TextWriter& writer,
              Messages& messages)
      : directory_(directory), writer_(writer), messages_(messages) {}

  void write(const Lookahead::Piece& piece) {
    if (failed()) return;
    if (piece.entry && piece.lookup.found == Found::failed)
      fail(Failure::search);
    else if (piece.entry && piece.lookup.found == Found::out_of_memory)
      fail(Failure::memory);
    // A piece, or a record that ends as its piece ends: no LF but the last.
    else if (!writer_.write_line(piece.entry ? annotated(piece) : piece.text))
      fail(Failure::write);
  }

  // Ends the writing for a reason of the caller's, unless it ended already.
  void fail(Failure failure) {
    if (!failed()) failure_ = failure;
  }
  bool failed() const { return failure_ != Failure::none; }
  Failure failure() const { return failure_; }

 private:
  std::string_view annotated(const Lookahead::Piece& piece) {
    const Annotator::Outcome outcome =
        annotator_.annotate(piece.text, piece.lookup);
    if (outcome.missing)
      messages_.missing(
          directory_.shown_name(piece.name, piece.spelled(), &shown_));
    return outcome.text;
  }

  const FileDirectory& directory_;
  Annotator annotator_;
  TextWriter& writer_;
  Messages& messages_;
  Failure failure_ = Failure::none;
  std::string shown_;  // room for a name as a warning shows it
};

// Takes one piece read: written now, or kept until its lookup is done and
// the pieces before it are written.
void take(TextReader& reader, Lookahead& lookahead, PieceWriter& out) {
  // Only the first piece of a line says what the line is; the rest of a
  // long line is carried along as it stands.
  const std::string_view text = reader.piece();
  const bool entry =
      !reader.continues_line() && classify(text) == LineKind::entry;
  if (const Lookahead::Piece* now = lookahead.take(text, entry))
    out.write(*now);
}

// Reads the list to its end or to a failure and writes every piece.
Failure annotate_list(TextReader& reader, Lookahead& lookahead,
                      PieceWriter& out) {
  TextReader::Status status = TextReader::Status::piece;
  while (!out.failed()) {
    // Read ahead while there is room, so that the lookups of the entries
    // ahead run while the pieces before them are written.
    if (!lookahead.has_room()) {
      out.write(*lookahead.next());
      continue;
    }
    status = reader.next();
    if (status != TextReader::Status::piece) break;
    take(reader, lookahead, out);
  }
  // What was read before the end or a failure is written first, as one
  // piece at a time would have been.
  const Lookahead::Piece* piece = nullptr;
  while (!out.failed() && (piece = lookahead.next()) != nullptr)
    out.write(*piece);
  if (status == TextReader::Status::error) out.fail(Failure::read);
  return out.failure();
}

int annotate(const char* list_path, const char* directory_path,
             const char* output_path, Platform& platform, Messages& messages) {
  messages.directory(directory_path);

  // Nothing of OUT changes before it is known not to be the list and
  // every input is open: a DIR that cannot be searched leaves it as it was.
  std::unique_ptr<Input> input = platform.open_input(list_path);
  if (!input) return messages.fail("couldn't open", list_path);
  std::unique_ptr<Output> output = input->open_output(output_path);
  if (!output || may_be_the_list(output->facts()))
    return messages.fail("couldn't create", output_path);
  std::unique_ptr<FileDirectory> directory =
      platform.open_directory(directory_path);
  if (!directory) return messages.fail("couldn't search", directory_path);
  ByteSink* const sink = output->begin();
  if (sink == nullptr) return messages.fail("couldn't create", output_path);

  TextReader reader(input->source(), platform.stream_buffer_size());
  TextWriter writer(*sink, platform.stream_buffer_size());
  Lookahead lookahead(platform, *directory);
  PieceWriter out(*directory, writer, messages);
  Failure failure = annotate_list(reader, lookahead, out);
  // No query may still run when the run ends or reports its failure.
  lookahead.stop();
  if (failure == Failure::none) {
    input.reset();
    if (!writer.close() || !output->commit()) failure = Failure::write;
  } else if (failure == Failure::read) {
    // An output written in place keeps every whole line read before the
    // failure; a new file is dropped, and OUT stays as it was.
    writer.close();
  }
  return messages.ended(failure, list_path, directory_path, output_path);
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
  platform.on_out_of_memory(kNamelessOutOfMemory);
  // The real platforms end a run out of memory themselves (see
  // Platform::on_out_of_memory); the tests' platform throws.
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
    platform.report(kNamelessOutOfMemory);
    return 1;
  }
}

}  // namespace areastamp
