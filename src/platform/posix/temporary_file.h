// The file that a new listing is written into until it is complete, in the
// listing's folder: an unnamed one where the file system has them, else a
// named one (".Zendrik-XXXXXX") that no one else may open and that the
// handlers of every signal that ends the run remove.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>

#include "platform/posix/io.h"
#include "platform/posix/metadata.h"

namespace zendrik::posix {

// Where the new listing is written until it is complete: an unnamed
// temporary file where the file system has them, else a named one.
enum class Temporary { kUnnamedWherePossible, kNamed };

class TemporaryFile {
 public:
  // Created in `folder` (a descriptor the caller keeps open); a failure
  // throws with `name`, the listing's name. A named file is created private;
  // with `forNewListing`, what a new file would get there (the umask, the
  // folder's default ACL) is worked out first, for the commit.
  TemporaryFile(int folder, Temporary kind, const std::string& name, bool forNewListing);
  // Removes the named file unless it was put in place.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Get() const { return file_.Get(); }
  bool Named() const { return named_; }
  // For a new listing in a named file: the mode and ACL it is to get.
  const std::optional<NewFileMetadata>& NewFile() const { return newFile_; }

  // Gives the unnamed file the name `to` in the folder, which must be free;
  // 0 or the errno value.
  int LinkAs(const char* to);
  // Gives the unnamed file a fresh temporary name; 0 or the errno value.
  int LinkUnderTemporaryName();
  // Closes the file, reporting a delayed write error; 0 or the errno value.
  int Close() { return file_.Close(); }
  // Renames the named file over `to`, after which it is no longer removed;
  // 0 or the errno value.
  int RenameOver(const char* to);

 private:
  std::string LinkSource() const;

  int folder_;
  Descriptor file_;
  bool named_ = false;  // a temporary name is armed for the handlers
  std::optional<NewFileMetadata> newFile_;
};

// Signal handlers that remove a named temporary file of an interrupted run
// and then end it by the same signal. A signal ignored at start stays ignored.
void InstallCleanupHandlers();

// The cleanup signals held back for a scope: a handler then never sees a
// name half written, nor the moment between a rename and the disarming.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zendrik::posix
