// The output's rules, written once for every system: how OUT is written
// (in place, or to a new file in its folder that takes its place on
// commit, or copied into OUT at the end), over the few calls each system
// gives in OutputFiles.
#ifndef AREASTAMP_OUTPUT_H
#define AREASTAMP_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform.h"

namespace areastamp {

// What OUT was found to be as the system opened it.
enum class OutKind {
  absent,   // no file by OUT's name: a new OUT
  regular,  // a file that may be replaced, or cut and written
  stream,   // a FIFO, a terminal, a descriptor handed down: written as is
};

// The answer of a call that makes or names a file.
enum class Made {
  done,
  taken,        // the name is there already
  refused,      // the folder takes no new file from this user
  unsupported,  // not on this file system
  failed,
};

// Which of the run's two files a call is about.
enum class Which { out, fresh };

// What the output's rules need of a system: OUT (as it was opened) and the
// run's new file in OUT's folder. The new file's name is the rules' to
// choose; the system keeps it, to remove the file should the run end first.
class OutputFiles {
 public:
  // Closes both files; removes a new file that did not take OUT's place.
  virtual ~OutputFiles() = default;

  // Whether OUT's folder takes new names but lets none go (chattr +a).
  virtual bool folder_keeps_its_names() { return false; }
  // A new file with no name, private to this user, or for a new OUT with
  // the rights any new file gets.
  virtual Made make_unnamed(bool /*new_out*/) { return Made::unsupported; }
  // A new file by name (made exclusively, private to this user).
  virtual Made make_named(const char* name) = 0;
  // The unnamed new file given name (exclusively).
  virtual Made name_unnamed(const char* /*name*/) { return Made::failed; }
  // OUT made where no name is, exclusively, and open for writing.
  virtual bool create_out() = 0;
  // Sets same_folder and folds_case of facts, with what the list's folder
  // shows of the named new file (null: none).
  virtual void probe(const char* named, OutputFacts* facts) = 0;
  // Whether OUT may be copied into from the new file: false where a link
  // to the list would look like any other file (a mount, a share).
  virtual bool may_copy_into_out(bool unnamed) const = 0;

  // The stream over the new file (kept open), or over OUT, cut to nothing
  // first where cut.
  virtual ByteSink* fresh_sink() = 0;
  virtual ByteSink* out_sink(bool cut) = 0;

  // OUT's rights (owner, group, permissions, ACL and what else the system
  // keeps) given to the new file; true only when it has all of them.
  virtual bool carry_rights(bool unnamed) = 0;
  // A named new file that will be a new OUT given the rights any new file
  // gets.
  virtual void give_new_rights() {}
  // Whether OUT's name still names the file that was opened (or made) as
  // OUT.
  virtual bool still_out() = 0;
  // The named new file renamed over OUT (taken: a board holds OUT open),
  // or where replace is false, only where no name is (taken: one is;
  // unsupported: the system cannot rename so).
  virtual Made rename(bool replace) = 0;
  // The unnamed new file given OUT's name, where none is.
  virtual Made link_as_out() = 0;
  // OUT made by create_out() taken away again, where it is still the one
  // made.
  virtual void discard_out() = 0;
  // The run's end where it wrote file: the new file, after it took OUT's
  // place, closed and its folder flushed; or OUT, after the copy, closed.
  virtual bool finish(Which file) = 0;

  // For the copy into OUT: OUT open for writing, and still the file that
  // was opened as OUT.
  virtual bool reopen_out() = 0;
  virtual bool length(Which file, std::int64_t* length) = 0;
  // Bytes read at offset at: 0 at the end, -1 on failure.
  virtual std::int64_t read_at(Which file, char* buffer, std::size_t size,
                               std::int64_t at) = 0;
  virtual bool write_at(Which file, const char* data, std::size_t size,
                        std::int64_t at) = 0;
  virtual bool set_length(Which file, std::int64_t length) = 0;
  virtual bool sync(Which file) = 0;
};

// The output for OUT of kind, with what the system found of it (exists,
// stream, same_file and the names); null where it cannot be written.
std::unique_ptr<Output> make_output(std::unique_ptr<OutputFiles> files,
                                    OutKind kind, OutputFacts facts,
                                    std::uint64_t name_seed);

}  // namespace areastamp

#endif
