// The lookup of a listed name whatever the case of its letters on disk,
// written once over what a directory can answer: whether one spelling is
// there, and which names it holds. The POSIX directory and the in-memory
// one both run this rule, so the tests of one exercise the other's.
//
// A name is queried in lower case first. Only when that misses is the
// directory listed, once for the run, and each later name resolved to its
// spelling on disk from that listing: a wrong-case area costs one query per
// entry, a lower-case one no listing at all.
#ifndef AREASTAMP_ANY_CASE_H
#define AREASTAMP_ANY_CASE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "case_index.h"
#include "file_directory.h"

namespace areastamp {

class AnyCaseDirectory : public FileDirectory {
 public:
  explicit AnyCaseDirectory(HashKey key) : key_(key), index_(key) {}

  Found find(std::string_view lower, std::string_view spelled,
             FileStatus* status) override;

 protected:
  // The status of the file of exactly this name: absent also where the
  // name cannot be a file for this user (ENOTDIR, ELOOP, EACCES,
  // ENAMETOOLONG), failed where the file system could not tell.
  virtual Found query(std::string_view name, FileStatus* status) = 0;

  // Adds every name in the directory to index: yes when all were read,
  // absent when the directory may not be read (a folder of mode 711, which
  // can still be searched), failed when reading it failed, out_of_memory
  // when the system had none for it. May throw std::bad_alloc from
  // index.add().
  virtual Found list_names(CaseIndex& index) = 0;

 private:
  enum class Listing : std::uint8_t {
    none,  // not made yet
    made,
    refused,
    failed,
    out_of_memory
  };
  // Made by the first thread that needs it, waited for by the others.
  Listing listing() noexcept;

  HashKey key_;
  std::mutex mutex_;  // held while the listing is made
  std::atomic<Listing> listing_{Listing::none};
  CaseIndex index_;  // written under mutex_ before listing_ is set
};

}  // namespace areastamp

#endif
