// What the POSIX files of src/platform/ share among themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/host.h"

namespace dos::host {

// A host device or socket, which is no file to the program.
bool notafile(mode_t mode);
// The two stats are of one file (device and inode).
bool sameid(const struct stat& a, const struct stat& b);
// Holds the signals of the directory watch back (on) or lets them in
// again: around an open that waits for a partner (a FIFO), which a signal
// would make the host start over, losing what a writer left in it.
void holdchanges(bool on);
// The identity of the file of st.
inline FileId idof(const struct stat& st) {
  return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}
// What the claims see of the file of st.
FileState filestate(const struct stat& st);

}  // namespace dos::host
