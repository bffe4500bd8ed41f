#include "platform/posix/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/posix/earlier_listing.h"
#include "platform/posix/io.h"
#include "platform/posix/listing_path.h"
#include "platform/posix/metadata.h"

namespace zendrik::posix {
namespace {

using platform::FileIdentity;

bool Same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What was at the name when it was looked up has been swapped for something
// else since (by another run, an editor, anyone): refused, never followed
// blindly.
[[noreturn]] void Changed(const std::string& name) {
  throw FileError(name, "replaced by another program during the run");
}

// Written in place: a device, a pipe, one of the program's descriptors (not
// closed here: it is the caller's, with its offset and append mode), or
// another process's descriptor opened by the kernel.
class StreamOutput final : public platform::Output {
 public:
  StreamOutput(std::string name, int borrowed, bool reachesInput)
      : name_(std::move(name)), fd_(borrowed), reachesInput_(reachesInput) {}
  StreamOutput(std::string name, Descriptor opened, bool reachesInput)
      : name_(std::move(name)),
        owned_(std::move(opened)),
        fd_(owned_.Get()),
        reachesInput_(reachesInput) {}
  void Write(std::string_view bytes) override { WriteAll(fd_, bytes, name_); }
  void Commit() override {
    if (owned_) {
      if (const int error = owned_.Close(); error != 0) Fail(name_, error);
    } else {
      CutStaleTail();
    }
  }
  bool ReachesInput() const override { return reachesInput_; }

 private:
  // One of the program's descriptors on a regular file, opened neither
  // truncated nor appending (`N<>FILE`): what lay beyond the listing's end is
  // cut off, as `>` would have truncated it. (A descriptor the program opens
  // itself is truncated at the open.)
  void CutStaleTail() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end >= 0 && end < info.st_size && ::ftruncate(fd_, end) != 0) Fail(name_, errno);
  }

  std::string name_;
  Descriptor owned_;
  int fd_;
  bool reachesInput_;
};

// A file written beside the listing and put in place when complete.
class FileOutput final : public platform::Output {
 public:
  FileOutput(std::string name, Target target, Temporary kind, std::optional<EarlierListing> earlier)
      : name_(std::move(name)),
        target_(std::move(target)),
        earlier_(std::move(earlier)),
        file_(target_.folder.Get(), kind, name_, !earlier_) {
    if (const auto& fresh = file_.NewFile()) {
      // Created private; at the commit it gets what a new file gets here.
      struct stat info {};
      if (::fstat(file_.Get(), &info) != 0) Fail(name_, errno);
      fresh_ = Metadata{info.st_uid, info.st_gid, fresh->mode, fresh->acl};
    }
  }

  void Write(std::string_view bytes) override { WriteAll(file_.Get(), bytes, name_); }

  void Commit() override {
    if (earlier_)
      Replace();
    else
      PlaceNew();
  }

 private:
  // No earlier listing: an unnamed file is linked straight to its name, so
  // that nothing named is ever left beside it; a named one is renamed to it.
  // A file that took the name during the run is replaced, as by a later run.
  // Not flushed: a new listing lost in a crash loses nothing that was there.
  void PlaceNew() {
    if (fresh_) CarryOnto(*fresh_);
    SignalsBlocked blocked;
    if (!file_.Named()) {
      const int error = file_.LinkAs(target_.file.c_str());
      if (error == 0) {
        // The close can report a delayed write error: only then is it whole.
        if (const int closed = file_.Close(); closed != 0) {
          ::unlinkat(target_.folder.Get(), target_.file.c_str(), 0);
          Fail(name_, closed);
        }
        return;
      }
      if (error != EEXIST) Fail(name_, error);
      if (const int named = file_.LinkUnderTemporaryName(); named != 0) Fail(name_, named);
    }
    CloseAndRename();
  }

  // An earlier listing. Order: after the last write, its owner, group, ACL
  // and mode as they are now onto the new file; the new file flushed to the
  // disk; a temporary name, renamed over the earlier listing; the folder
  // flushed. A crash at any point leaves the earlier listing or the whole
  // new one, each with its own metadata. Linux cannot put an unnamed file
  // over an existing name in one step: between the link and the rename, a
  // KILL leaves the new listing under its temporary name.
  void Replace() {
    CarryOnto(earlier_->Read(name_));
    if (::fsync(file_.Get()) != 0) Fail(name_, errno);
    SignalsBlocked blocked;
    if (!file_.Named()) {
      if (const int error = file_.LinkUnderTemporaryName(); error != 0) Fail(name_, error);
    }
    CloseAndRename();
    SyncFolder();
  }

  void CarryOnto(const Metadata& metadata) {
    if (const int error = CarryOver(file_.Get(), metadata); error != 0) Fail(name_, error);
  }

  // The close can report a delayed write error: only then is the file whole.
  void CloseAndRename() {
    if (const int error = file_.Close(); error != 0) Fail(name_, error);
    if (const int error = file_.RenameOver(target_.file.c_str()); error != 0) Fail(name_, error);
  }

  // The rename reaches the disk with the folder. A folder that cannot be
  // opened for reading (write and search only) or a file system that flushes
  // no folders is left as it is.
  void SyncFolder() {
    Descriptor folder(::openat(target_.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    if (::fsync(folder.Get()) != 0 && errno != EINVAL && errno != EROFS && errno != EBADF)
      Fail(name_, errno);
  }

  std::string name_;
  Target target_;
  std::optional<EarlierListing> earlier_;
  std::optional<Metadata> fresh_;
  TemporaryFile file_;
};

bool Reaches(int fd, const std::optional<FileIdentity>& input) {
  return input && IdentityOf(fd) == input;
}

// A device, a FIFO or a folder at the name: opened in place without following
// a link, and only if it is still what was looked at.
std::unique_ptr<platform::Output> OpenStream(const std::string& name, const Target& target,
                                             const std::optional<FileIdentity>& input) {
  Descriptor stream(::openat(target.folder.Get(), target.file.c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!stream) {
    if (errno == ELOOP || errno == ENOENT) Changed(name);
    Fail(name, errno);  // a folder: EISDIR
  }
  struct stat info {};
  if (::fstat(stream.Get(), &info) != 0) Fail(name, errno);
  if (!Same(info, *target.existing) || S_ISREG(info.st_mode)) Changed(name);
  const bool reaches = Reaches(stream.Get(), input);
  return std::make_unique<StreamOutput>(name, std::move(stream), reaches);
}

// Whether the target is an earlier listing that the run replaces by rename.
bool Replaces(const Target& target) {
  return target.ownDescriptor < 0 && !target.direct && !target.kernelLink && target.existing &&
         S_ISREG(target.existing->st_mode);
}

// The listing's name looked up, and an earlier listing held and checked, all
// before the input is opened. Another program that replaces the earlier
// listing between the look and the hold (another run, an editor) makes the
// look start again.
class ListingFile final : public platform::ListingPlace {
 public:
  static constexpr int kLooks = 100;

  ListingFile(std::string name, Temporary kind) : name_(std::move(name)), kind_(kind) {
    for (int look = 1;; ++look) {
      target_ = FindTarget(name_);
      if (!Replaces(target_)) break;
      earlier_ = EarlierListing::Hold(target_, name_);
      if (earlier_) break;
      if (look == kLooks) Changed(name_);
    }
    if (earlier_) {
      earlier_->CheckReplaceable(target_, name_);
    } else if (!target_.existing && !target_.direct && !target_.kernelLink &&
               target_.ownDescriptor < 0) {
      CheckFolderTakesNewFile(target_, name_);
    }
  }

  std::unique_ptr<platform::Output> Open(const platform::Input& input) override {
    return OpenFor(input.Identity());
  }

  std::unique_ptr<platform::Output> OpenFor(const std::optional<FileIdentity>& input) {
    if (target_.ownDescriptor >= 0) {
      return std::make_unique<StreamOutput>(name_, target_.ownDescriptor,
                                            Reaches(target_.ownDescriptor, input));
    }
    if (target_.direct || target_.kernelLink) {
      // "dir/" or "." fails as a direct open does; a process's descriptor in
      // /proc is opened by the kernel and written in place, as `> NAME` would.
      Descriptor stream =
          target_.direct
              ? Opened(::open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC), name_)
              : Opened(::openat(target_.folder.Get(), target_.file.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666),
                       name_);
      const bool reaches = Reaches(stream.Get(), input);
      return std::make_unique<StreamOutput>(name_, std::move(stream), reaches);
    }
    if (target_.existing && !earlier_) return OpenStream(name_, target_, input);
    return std::make_unique<FileOutput>(name_, std::move(target_), kind_, std::move(earlier_));
  }

 private:
  std::string name_;
  Temporary kind_;
  Target target_;
  std::optional<EarlierListing> earlier_;
};

}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

std::unique_ptr<platform::ListingPlace> FindListingFile(const std::string& name,
                                                        Temporary temporary) {
  return std::make_unique<ListingFile>(name, temporary);
}

std::unique_ptr<platform::Output> OpenOutputFile(const std::string& name, Temporary temporary) {
  return ListingFile(name, temporary).OpenFor(std::nullopt);
}

}  // namespace zendrik::posix
