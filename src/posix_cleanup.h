// The removal of the run's named new file, from the run's own code, from a
// signal that ends the run, and from a path that has run out of memory.
// The removal is async-signal-safe.
#ifndef AREASTAMP_POSIX_CLEANUP_H
#define AREASTAMP_POSIX_CLEANUP_H

#include <cstddef>

namespace areastamp {

// The longest name of a new file that can be armed, its NUL left out.
inline constexpr std::size_t kPendingNameMax = 31;

// From now on a signal that ends the run (any but SIGKILL and those that
// stop it or that the caller ignores) first closes fd (a share may not
// delete an open file; -1 for none) and removes name in folder. Called from
// the driver's thread only; the handler runs there too (the pool's threads
// block every signal).
void arm_pending_output(int folder, const char* name, int fd);
// The file is the run's to keep (it took OUT's place) or gone.
void disarm_pending_output();

// Removes the armed file, if any, and disarms it; its descriptor stays
// its owner's to close. An unnamed new file needs nothing: it goes with
// the process.
void discard_pending_output() noexcept;
// The same where the run ends (a signal, want of memory): the armed file's
// descriptor is closed first, since a share may not delete an open file.
void discard_pending_output_at_exit() noexcept;

// A share may answer the removal of a file just closed before it has let
// the file go (smbnetfs under load): asked again, for a second at most,
// until the folder no longer shows it.
void remove_until_gone(int folder, const char* name);

}  // namespace areastamp

#endif
