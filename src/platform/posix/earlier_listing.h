// The earlier listing that a run replaces: held from the look at the name to
// the commit, checked before the input is opened for what would refuse its
// replacement at the rename, and its owner, group, ACL and mode read at the
// commit, so that a change made to them during the run is kept.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/io.h"
#include "platform/posix/listing_path.h"
#include "platform/posix/metadata.h"

namespace zendrik::posix {

class EarlierListing {
 public:
  // The regular file that `target` found, held without opening it for
  // reading or writing (no lease is broken, no watcher sees a write); empty
  // when the name no longer leads to that file.
  static std::optional<EarlierListing> Hold(const Target& target, const std::string& name);

  // Throws FileError where the replacement cannot be made: a listing the user
  // may not write ("Permission denied", as `> NAME` would be refused; root
  // may), an immutable or append-only listing or folder, and another user's
  // listing in a sticky folder (each "Operation not permitted", which the
  // rename would otherwise report only after all the work).
  void CheckReplaceable(const Target& target, const std::string& name) const;

  // Owner, group, mode and access ACL as they are now.
  Metadata Read(const std::string& name) const;

 private:
  explicit EarlierListing(Descriptor file) : file_(std::move(file)) {}
  Descriptor file_;
};

// Throws FileError ("Operation not permitted") where no file can be created
// in the target's folder: an immutable folder.
void CheckFolderTakesNewFile(const Target& target, const std::string& name);

}  // namespace zendrik::posix
