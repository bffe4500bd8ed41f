// Where a listing's name leads: the program follows the name's last links
// itself, hop by hop, so that every later step works in one folder on one
// name, and applies the kernel's link rules at each hop as it goes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/posix/io.h"

namespace zendrik::posix {

struct Target {
  Descriptor folder;                    // the final folder, opened once
  std::string file;                     // the final name in it
  std::optional<struct stat> existing;  // what is there, not following a link
  int ownDescriptor = -1;               // the name is the program's open descriptor N
  bool direct = false;                  // not a name in a folder ("x/", "."): open it as it is
  bool kernelLink = false;              // a link of /proc (another process's descriptor):
                                        // the kernel follows it, as for a redirection
  bool closedStream = false;            // ownDescriptor is a standard stream closed at start
};

// Looks the name up; throws FileError for a name that leads nowhere it may be
// written: empty, in a missing folder, a closed standard stream, a link or a
// file that the kernel's protections refuse, too many links.
Target FindTarget(const std::string& name);

// Whether the name leads to a standard stream that was closed at start (and
// that start-up filled in with the null device): /dev/stdin, /dev/fd/0,
// /proc/self/fd/0 and the like.
bool LeadsToClosedStream(const std::string& name);

}  // namespace zendrik::posix
