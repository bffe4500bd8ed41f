#include "platform/posix/link_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zendrik::posix {
namespace {

#ifdef __linux__
int ReadSetting(const char* path, int unreadable) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable;
  char text[8] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0 || text[0] < '0' || text[0] > '9') return unreadable;
  return text[0] - '0';
}
#endif

bool StickyAndWorldWritable(mode_t mode) {
  return (mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

}  // namespace

ProtectionSettings ReadProtectionSettings() {
  ProtectionSettings settings;
#ifdef __linux__
  settings.symlinks = ReadSetting("/proc/sys/fs/protected_symlinks", 1);
  settings.regular = ReadSetting("/proc/sys/fs/protected_regular", 1);
  settings.fifos = ReadSetting("/proc/sys/fs/protected_fifos", 1);
#endif
  return settings;
}

bool MayFollowLink(const FolderFacts& folder, uid_t linkOwner, uid_t caller,
                   int protectedSymlinks) {
  if (protectedSymlinks == 0) return true;
  // The follower owns the link.
  if (caller == linkOwner) return true;
  // Only a sticky, world-writable folder is protected.
  if (!StickyAndWorldWritable(folder.mode)) return true;
  // The folder's owner made the link. Root gets no exception.
  return folder.owner == linkOwner;
}

bool MayOpenExistingToCreate(const FolderFacts& folder, mode_t fileMode, uid_t fileOwner,
                             uid_t caller, const ProtectionSettings& settings) {
  const bool fifo = S_ISFIFO(fileMode);
  const bool regular = S_ISREG(fileMode);
  // The settings exempt regular files and FIFOs only; devices and sockets are
  // protected at every setting. (A folder fails the open by itself.)
  if (S_ISDIR(fileMode)) return true;
  if ((fifo && settings.fifos == 0) || (regular && settings.regular == 0)) return true;
  if ((folder.mode & S_ISVTX) == 0) return true;
  if (fileOwner == folder.owner || fileOwner == caller) return true;
  // Refused in a world-writable folder, and at level 2 in a group-writable
  // one too (regular files and FIFOs alone).
  if ((folder.mode & S_IWOTH) != 0) return false;
  const int level = fifo ? settings.fifos : regular ? settings.regular : 0;
  return !(level >= 2 && (folder.mode & S_IWGRP) != 0);
}

bool MayReplaceInStickyFolder(const FolderFacts& folder, uid_t fileOwner, uid_t caller,
                              bool mayOwnAnyFile) {
  if ((folder.mode & S_ISVTX) == 0) return true;
  return fileOwner == caller || folder.owner == caller || mayOwnAnyFile;
}

}  // namespace zendrik::posix
