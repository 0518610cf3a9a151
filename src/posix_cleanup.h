// The removal of a run's new file when the run ends before the file took
// OUT's place: on SIGINT, SIGTERM or SIGHUP, or when memory runs out.
#ifndef AREASTAMP_POSIX_CLEANUP_H
#define AREASTAMP_POSIX_CLEANUP_H

#include <cstddef>

namespace areastamp {

// The new file's name: this prefix and 12 letters and digits.
inline constexpr char kTempPrefix[] = ".areastamp-";
inline constexpr std::size_t kTempSize = sizeof kTempPrefix - 1 + 12;

// A share may answer the removal of a file just closed before it has let
// the file go: asked again until the folder no longer shows it. Safe in a
// signal handler.
void remove_until_gone(int folder, const char* name);

// Called by the driver's thread only: from arm_cleanup() until
// disarm_cleanup() a fatal signal removes the file fd, name in folder,
// before it ends the run.
void arm_cleanup(int fd, int folder, const char* name);
void disarm_cleanup();

// Closes and removes the armed new file, if any; async-signal-safe. Called
// on any thread once the run is about to end, never to go on.
void discard_pending_output() noexcept;

}  // namespace areastamp

#endif
