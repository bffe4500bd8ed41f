// What a replaced listing hands on to the new one: owner, group, access ACL
// and mode, set in that order on the new file after its last write.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zendrik::posix {

struct Metadata {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits, with set-user-ID, set-group-ID and sticky
  std::string acl;  // the system.posix_acl_access attribute as it stands; empty: none
};

// The mode and access ACL that a file newly created in a folder gets there.
struct NewFileMetadata {
  mode_t mode = 0;
  std::string acl;  // the system.posix_acl_access attribute; empty: none
};

// The access ACL of a file, or the default ACL of a folder (open, or held
// with O_PATH), as its attribute's bytes into `acl`; empty when it has none
// or its file system keeps none. Returns 0 or the errno value of the failure.
int AccessAcl(int fd, std::string& acl);
int DefaultAcl(int fd, std::string& acl);

// What a file created with mode 0666 gets in a folder whose default ACL is
// `folderDefault` (the attribute's bytes; empty: none): without one, the
// mode less `umask`; with one, that ACL masked by the mode, and the mode by
// it, the umask playing no part (fs/posix_acl.c, posix_acl_create). The ACL
// is empty where the mode alone says all.
NewFileMetadata NewFileIn(std::string_view folderDefault, mode_t umask);

// Sets owner and group as far as the caller may (the group alone when the
// owner cannot be kept), then the ACL (removing one that the file got from
// its folder's default ACL when there was none), then the mode. Bits that
// would mean more on the new file than on the earlier one are dropped: the
// set-user-ID bit when the owner was not kept, and when the group was not
// kept, the set-group-ID bit, and the group's bits fall to the others'.
// Returns 0 or the errno value of the failure.
int CarryOver(int fd, const Metadata& metadata);

}  // namespace zendrik::posix
