// The file status query, behind an interface so that the listing rules run
// against a disk or against names held in memory alike.
#ifndef AREASTAMP_FILE_DIRECTORY_H
#define AREASTAMP_FILE_DIRECTORY_H

#include <cstdint>
#include <string>
#include <string_view>

namespace areastamp {

struct FileStatus {
  std::int64_t size = 0;   // bytes; 0 for a subdirectory
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
};

// What a query found out.
enum class Found {
  yes,
  absent,         // no such file for this user
  failed,         // the file system could not answer (EIO, EMFILE, ...)
  out_of_memory,  // nor could this program
};

class FileDirectory {
 public:
  virtual ~FileDirectory() = default;

  // Looks one listed name up in the directory, whatever the case of its
  // letters on disk. lower is the name lower-cased (A to Z only), spelled
  // the same name as the list spells it; neither holds "/" or NUL. Costs
  // one status query as a rule. Called from several threads at once; never
  // throws.
  virtual Found find(std::string_view lower, std::string_view spelled,
                     FileStatus* status) = 0;

  // Any listed name as the missing-file warning shows it, in UTF-8: read
  // as this directory reads names, A to Z lower-cased. lower and spelled
  // are as find() takes them but may hold "/" or NUL; what is made here is
  // made in room. Called from the driver's thread only.
  virtual std::string_view shown_name(std::string_view lower,
                                      std::string_view /*spelled*/,
                                      std::string* /*room*/) const {
    return lower;
  }
};

}  // namespace areastamp

#endif
