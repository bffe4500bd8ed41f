// The kernel's protections for shared, sticky folders (Linux's
// fs.protected_symlinks, fs.protected_regular and fs.protected_fifos). The
// program follows the listing's last links itself, so the kernel never
// applies them there; these verdicts apply them instead, from the facts the
// path walk gathered, so that the program refuses whatever a shell
// redirection `> NAME` by the same user would be refused.
#pragma once

#include <sys/types.h>

namespace zendrik::posix {

// The settings as the running kernel has them; each 0 (off), 1 or 2.
struct ProtectionSettings {
  int symlinks = 0;
  int regular = 0;
  int fifos = 0;
};

// Read from /proc/sys/fs on Linux. A setting that cannot be read counts as
// the common distributions set it (1), so that an unreadable /proc never
// makes the program less careful than the shell; other systems have none.
ProtectionSettings ReadProtectionSettings();

// The owner and mode of the folder that holds a link or a file.
struct FolderFacts {
  mode_t mode = 0;
  uid_t owner = 0;
};

// Whether `caller` (the file-system user id) may follow a symbolic link
// owned by `linkOwner` that lies in `folder`: fs/namei.c, may_follow_link.
bool MayFollowLink(const FolderFacts& folder, uid_t linkOwner, uid_t caller, int protectedSymlinks);

// Whether `caller` may open an existing file (`fileMode`, `fileOwner`) in
// `folder` with O_CREAT, as `> NAME` does: fs/namei.c, may_create_in_sticky.
// The settings switch the rule for regular files and FIFOs; devices and
// sockets are always protected.
bool MayOpenExistingToCreate(const FolderFacts& folder, mode_t fileMode, uid_t fileOwner,
                             uid_t caller, const ProtectionSettings& settings);

// Whether `caller` may remove or rename over a file owned by `fileOwner` in
// `folder`, as a replacement by rename does: fs/namei.c, check_sticky. In a
// sticky folder only the file's owner, the folder's owner or a user who may
// act as any file's owner (CAP_FOWNER) may. No setting switches it.
bool MayReplaceInStickyFolder(const FolderFacts& folder, uid_t fileOwner, uid_t caller,
                              bool mayOwnAnyFile);

}  // namespace zendrik::posix
