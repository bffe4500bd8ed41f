#include "platform/posix/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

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
// else since: refused, never followed blindly.
[[noreturn]] void Changed(const std::string& name) {
  Fail(name, EAGAIN);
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
    }
  }
  bool ReachesInput() const override { return reachesInput_; }

 private:
  std::string name_;
  Descriptor owned_;
  int fd_;
  bool reachesInput_;
};

// A file written beside the listing and put in place when complete. Order at
// the commit: the last write; the earlier listing's owner, group, ACL and
// mode onto the new file; the new file flushed to the disk; its name; the
// folder flushed. A crash at any point then leaves the earlier listing or
// the whole new one, each with its own metadata.
class FileOutput final : public platform::Output {
 public:
  FileOutput(std::string name, Target target, Temporary kind, std::optional<Metadata> earlier)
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
    const int folder = target_.folder.Get();
    const char* const file = target_.file.c_str();
    const bool replacing = earlier_.has_value();
    if (const Metadata* metadata = replacing ? &*earlier_ : fresh_ ? &*fresh_ : nullptr) {
      if (const int error = CarryOver(file_.Get(), *metadata); error != 0) Fail(name_, error);
    }
    // Only a replacement puts earlier data at risk: a new listing lost in a
    // crash loses nothing that was there.
    if (replacing && ::fsync(file_.Get()) != 0) Fail(name_, errno);
    SignalsBlocked blocked;
    bool placed = false;  // the file is at the listing's name already
    if (!file_.Named()) {
      // No earlier listing: straight to its name, so nothing named is ever
      // left behind. Otherwise under a temporary name, renamed over it.
      int error = replacing ? EEXIST : file_.LinkAs(file);
      placed = error == 0;
      if (error == EEXIST) error = file_.LinkUnderTemporaryName();
      if (error != 0) Fail(name_, error);
    }
    // The close can report a delayed write error: only then is the file whole.
    if (const int error = file_.Close(); error != 0) {
      if (placed) ::unlinkat(folder, file, 0);
      Fail(name_, error);
    }
    if (file_.Named()) {
      if (const int error = file_.RenameOver(file); error != 0) Fail(name_, error);
    }
    if (replacing) SyncFolder();
  }

 private:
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
  std::optional<Metadata> earlier_;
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
    if (errno == ELOOP) Changed(name);
    Fail(name, errno);  // a folder: EISDIR
  }
  struct stat info {};
  if (::fstat(stream.Get(), &info) != 0) Fail(name, errno);
  if (!Same(info, *target.existing) || S_ISREG(info.st_mode)) Changed(name);
  const bool reaches = Reaches(stream.Get(), input);
  return std::make_unique<StreamOutput>(name, std::move(stream), reaches);
}

// The earlier listing, looked at through a descriptor: refused where the
// user may not write it (also when the listing is the input), as a direct
// open for writing would; allowed to root.
Metadata EarlierListing(const std::string& name, const Target& target) {
  const Descriptor probe(::openat(target.folder.Get(), target.file.c_str(),
                                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe) {
    // A link or a FIFO without a reader swapped in since the look.
    if (errno == ELOOP || errno == ENXIO) Changed(name);
    Fail(name, errno);
  }
  struct stat info {};
  if (::fstat(probe.Get(), &info) != 0) Fail(name, errno);
  if (!Same(info, *target.existing) || !S_ISREG(info.st_mode)) Changed(name);
  return Metadata{info.st_uid, info.st_gid, info.st_mode & 07777, AccessAcl(probe.Get())};
}

std::unique_ptr<platform::Output> OpenTarget(const std::string& name, Target target, Temporary kind,
                                             const std::optional<FileIdentity>& input) {
  if (target.ownDescriptor >= 0) {
    return std::make_unique<StreamOutput>(name, target.ownDescriptor,
                                          Reaches(target.ownDescriptor, input));
  }
  if (target.direct || target.kernelLink) {
    // "dir/" or "." fails as a direct open does; a process's descriptor in
    // /proc is opened by the kernel and written in place, as `> NAME` would.
    Descriptor stream =
        target.direct ? Opened(::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC), name)
                      : Opened(::openat(target.folder.Get(), target.file.c_str(),
                                        O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666),
                               name);
    const bool reaches = Reaches(stream.Get(), input);
    return std::make_unique<StreamOutput>(name, std::move(stream), reaches);
  }
  if (target.existing && !S_ISREG(target.existing->st_mode)) return OpenStream(name, target, input);
  std::optional<Metadata> earlier;
  if (target.existing) earlier = EarlierListing(name, target);
  return std::make_unique<FileOutput>(name, std::move(target), kind, std::move(earlier));
}

class ListingFile final : public platform::ListingPlace {
 public:
  ListingFile(std::string name, Temporary kind)
      : name_(std::move(name)), target_(FindTarget(name_)), kind_(kind) {}
  std::unique_ptr<platform::Output> Open(const platform::Input& input) override {
    return OpenTarget(name_, std::move(target_), kind_, input.Identity());
  }

 private:
  std::string name_;
  Target target_;
  Temporary kind_;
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
  return OpenTarget(name, FindTarget(name), temporary, std::nullopt);
}

}  // namespace zendrik::posix
