// What OUT holds beside its bytes, carried over to the new file that takes
// its place: owner, group, permissions, extended attributes (the POSIX ACL
// among them) and, on Linux, the file flags that chattr(1) sets.
#ifndef AREASTAMP_POSIX_ATTRIBUTES_H
#define AREASTAMP_POSIX_ATTRIBUTES_H

#include <sys/stat.h>

namespace areastamp {

// Gives to what from (OUT, of status st) has, as far as allowed: owner,
// group and permissions, and with all, the extended attributes and flags
// too. True when to has all of it afterwards, so that nothing of OUT's
// rights is lost. A file system that keeps none of it (FAT) gives both
// files the same, which holds.
bool copy_attributes(int from, const struct stat& st, int to, bool all);

// Whether folder takes new names but lets none go (chattr +a), or takes no
// change at all (chattr +i). False where that cannot be told.
bool folder_keeps_its_names(int folder);

}  // namespace areastamp

#endif
