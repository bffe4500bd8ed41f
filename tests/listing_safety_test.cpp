// End-to-end tests of what the listing's name may lead to, held against what
// the system itself allows: the kernel's protections in shared folders (the
// shell's own verdict on the same setup), the earlier listing's owner, group,
// ACL and mode, closed standard streams, a stream listing onto its own input,
// another process's descriptors and the clock's settings with few
// descriptors left.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace zendrik::e2e {
namespace {

const std::string kProgramText = "3E0576";
const std::string kListing = Listing({" LD A,$05", " HALT"});

// A build under the sanitizers (the asan preset builds address and undefined
// together), whose runtime needs resources of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int Setting(const char* name) {
  std::FILE* file = std::fopen((std::string("/proc/sys/fs/") + name).c_str(), "r");
  int value = -1;
  if (file != nullptr) {
    if (std::fscanf(file, "%d", &value) != 1) value = -1;
    std::fclose(file);
  }
  return value;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// ---------------------------------------------------------------------------
// Shared, sticky folders: whatever `> NAME` in a shell run by the same user
// refuses, the program refuses with "Permission denied" and touches nothing;
// whatever the shell allows, the program does too. Each case states from
// which value of its setting the kernel refuses; the program runs at every
// value, seeing its own copy of the settings, and the shell, which the
// kernel judges at the machine's values, confirms the statement there. The
// links and files of the other user are handed to uid 65534.

struct SharedCase {
  std::string name;
  std::string setting;  // the kernel setting the case turns on; empty: none does
  int refusedFrom;      // the lowest value of it at which the kernel refuses (0: always, 3: never)
  std::function<bool(const Folder&)> setup;  // false: this machine cannot set the case up
  std::string listing;                       // relative to the case folder
  std::string target;  // where an allowed run puts the listing; empty: a device
};

void PrintTo(const SharedCase& c, std::ostream* out) {
  *out << c.name;
}

// "shared" (sticky, writable by all, root's) and "secret" (root's alone)
// with root's earlier file "victim".
void SharedAndSecret(const Folder& folder, mode_t sharedMode = 01777) {
  folder.Write("in.hex", kProgramText);
  folder.MakeFolder("secret", 0700);
  folder.Write("secret/victim", "root's own\r\n", 0600);
  folder.MakeFolder("shared", sharedMode);
}

// The other user's null device in the shared folder; false where devices
// cannot be made or opened (no privilege, a nodev mount).
bool OtherUsersDevice(const Folder& folder, mode_t sharedMode) {
  SharedAndSecret(folder, sharedMode);
  const fs::path node = folder / "shared/list.asm";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
  const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  folder.GiveAway("shared/list.asm");
  return true;
}

const SharedCase kSharedCases[] = {
    {"OtherUsersLinkToAnExistingFile", "protected_symlinks", 1,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       fs::create_symlink("../secret/victim", folder / "shared/list.asm");
       folder.GiveAway("shared/list.asm");
       return true;
     },
     "shared/list.asm", "secret/victim"},
    {"OtherUsersLinkToANewFile", "protected_symlinks", 1,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       fs::create_symlink("../secret/newfile", folder / "shared/new.asm");
       folder.GiveAway("shared/new.asm");
       return true;
     },
     "shared/new.asm", "secret/newfile"},
    {"OtherUsersLinkTwoHopsIn", "protected_symlinks", 1,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       fs::create_symlink("shared/list.asm", folder / "mine.asm");
       fs::create_symlink("../secret/victim", folder / "shared/list.asm");
       folder.GiveAway("shared/list.asm");
       return true;
     },
     "mine.asm", "secret/victim"},
    {"OwnLinkInASharedFolder", "protected_symlinks", 3,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       fs::create_symlink("../secret/victim", folder / "shared/list.asm");
       return true;
     },
     "shared/list.asm", "secret/victim"},
    {"LinkOfTheFoldersOwner", "protected_symlinks", 3,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       folder.GiveAway("shared");
       fs::create_symlink("../secret/victim", folder / "shared/list.asm");
       folder.GiveAway("shared/list.asm");
       return true;
     },
     "shared/list.asm", "secret/victim"},
    {"OtherUsersFile", "protected_regular", 1,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       folder.Write("shared/list.asm", "theirs\r\n", 0666);
       folder.GiveAway("shared/list.asm");
       return true;
     },
     "shared/list.asm", "shared/list.asm"},
    {"OtherUsersFileInAGroupSharedFolder", "protected_regular", 2,
     [](const Folder& folder) {
       SharedAndSecret(folder, 01770);
       folder.Write("shared/list.asm", "theirs\r\n", 0666);
       folder.GiveAway("shared/list.asm");
       return true;
     },
     "shared/list.asm", "shared/list.asm"},
    {"OtherUsersFileReachedByOwnLink", "protected_regular", 1,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       folder.Write("shared/list.asm", "theirs\r\n", 0666);
       folder.GiveAway("shared/list.asm");
       fs::create_symlink("shared/list.asm", folder / "mine.asm");
       return true;
     },
     "mine.asm", "shared/list.asm"},
    {"OtherUsersFifo", "protected_fifos", 1,
     [](const Folder& folder) {
       SharedAndSecret(folder);
       folder.MakeFifo("shared/list.asm");
       folder.GiveAway("shared/list.asm");
       return true;
     },
     "shared/list.asm", ""},
    {"OtherUsersDevice", "", 0,
     [](const Folder& folder) { return OtherUsersDevice(folder, 01777); }, "shared/list.asm", ""},
    {"OtherUsersDeviceInAGroupSharedFolder", "", 3,
     [](const Folder& folder) { return OtherUsersDevice(folder, 01770); }, "shared/list.asm", ""},
};

class CliSharedFolder : public testing::TestWithParam<SharedCase> {};

TEST_P(CliSharedFolder, RefusedWhereTheShellRefuses) {
  if (!Root()) GTEST_SKIP() << "the cases hand files to another user: run as root";
  const SharedCase& c = GetParam();

  // The shell's verdict at the machine's settings: an open with O_CREAT, as
  // `>` does (`<>` neither truncates nor waits).
  {
    const Folder forShell;
    if (!c.setup(forShell)) GTEST_SKIP() << "devices cannot be made or opened here";
    const std::string command = "cd " + Quoted(forShell.Path().string()) +
                                " && sh -c 'exec 3<>\"$1\"' sh " + Quoted(c.listing) +
                                " 2>/dev/null";
    const bool shellAllows = std::system(command.c_str()) == 0;
    const int live = c.setting.empty() ? 0 : Setting(c.setting.c_str());
    const bool refused = c.refusedFrom == 0 || (!c.setting.empty() && live >= c.refusedFrom);
    EXPECT_EQ(shellAllows, !refused) << "the shell at fs." << c.setting << " = " << live;
  }

  if (!ProtectionsCanBeSet())
    GTEST_SKIP() << "no mount namespace with its own fs.protected_* here (root and unshare)";
  for (int level = 0; level <= 2; ++level) {
    SCOPED_TRACE("fs.protected_* = " + std::to_string(level));
    const Folder folder;
    ASSERT_TRUE(c.setup(folder));
    const Snapshot before = folder.Take();
    RunOptions options;
    options.protections = {{"protected_symlinks", std::min(level, 1)},
                           {"protected_regular", level},
                           {"protected_fifos", level}};
    // A FIFO that is allowed is written once it has a reader.
    std::optional<Drain> reader;
    if (c.name == "OtherUsersFifo") reader.emplace(folder / c.listing);
    const RunResult result = RunProgram(folder, {"in.hex", c.listing, "0"}, options);
    if (level < c.refusedFrom) {
      EXPECT_EQ(result.status, "exit 0") << result.err;
      if (reader) {
        EXPECT_TRUE(SameBytes(Masked(reader->Finish()), kListing));
      } else if (!c.target.empty()) {
        EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / c.target)), kListing));
        EXPECT_EQ(fs::is_symlink(folder / c.listing), c.listing != c.target);
      }
    } else {
      EXPECT_EQ(result.status, "exit 1");
      EXPECT_EQ(result.err, "Zendrik: " + c.listing + ": Permission denied\n");
      EXPECT_TRUE(SameBytes(result.out, kBanner));
      ExpectUnchanged(folder.Take(), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliSharedFolder, testing::ValuesIn(kSharedCases),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// What a replaced listing keeps: owner and group as far as the user may set
// them, the access ACL as it stands, the mode with its special bits; and not
// the folder's default ACL, which is for new files.

bool SetFacl(const fs::path& path, const std::string& arguments) {
  return std::system(
             ("/usr/bin/setfacl " + arguments + " " + Quoted(path.string()) + " 2>/dev/null")
                 .c_str()) == 0;
}

struct KeptCase {
  std::string name;
  std::function<bool(const Folder&)> setup;  // false: the file system cannot
  bool unprivileged;
  std::string group;  // of the unprivileged run
  uid_t owner;
  gid_t groupAfter;
  mode_t mode;
  bool aclAsBefore;  // otherwise: no ACL after
};

void PrintTo(const KeptCase& c, std::ostream* out) {
  *out << c.name;
}

std::function<bool(const Folder&)> Earlier(mode_t mode, uid_t owner = 0, gid_t group = 0,
                                           std::string acl = "") {
  return [=](const Folder& folder) {
    folder.Write("in.hex", kProgramText);
    folder.Write("out.asm", "earlier listing\r\n", mode);
    if (::lchown((folder / "out.asm").c_str(), owner, group) != 0) return false;
    ::chmod((folder / "out.asm").c_str(), mode);  // after the owner, which clears set-ID bits
    return acl.empty() || SetFacl(folder / "out.asm", acl);
  };
}

const KeptCase kKeptCases[] = {
    {"SetUserId", Earlier(04755), false, "", 0, 0, 04755, false},
    {"SetGroupId", Earlier(02750), false, "", 0, 0, 02750, false},
    {"Sticky", Earlier(01644), false, "", 0, 0, 01644, false},
    {"OtherOwnerAndGroup", Earlier(0640, kNobody, kNobody), false, "", kNobody, kNobody, 0640,
     false},
    // Root keeps another group with its own owner.
    {"OwnOwnerOtherGroup", Earlier(0664, 0, kNobody), false, "", 0, kNobody, 0664, false},
    {"AclDenyEntry", Earlier(0644, 0, 0, "-m u:65534:---"), false, "", 0, 0, 0644, true},
    {"AclMask", Earlier(0640, 0, 0, "-m u:65534:rw,g::r,m::r"), false, "", 0, 0, 0640, true},
    {"NoDefaultAclForAReplacedListing",
     [](const Folder& folder) {
       folder.Write("in.hex", kProgramText);
       folder.Write("out.asm", "earlier listing\r\n", 0640);
       return SetFacl(folder.Path(), "-d -m u:65534:rw");
     },
     false, "", 0, 0, 0640, false},
    // A member of the listing's group replaces it: the owner cannot be kept,
    // the group is.
    {"GroupKeptByAMember",
     [](const Folder& folder) {
       folder.Write("in.hex", kProgramText);
       folder.Write("out.asm", "earlier listing\r\n", 0664);
       folder.Chmod("", 0777);
       return ::lchown((folder / "out.asm").c_str(), 0, 1234) == 0;
     },
     true, "1234", kNobody, 1234, 0664, false},
    // The owner cannot be kept: set-user-ID would make the file run as the
    // replacing user, so it goes; the group's set-group-ID stays with it.
    {"SetUserIdDroppedWithTheOwner",
     [](const Folder& folder) {
       folder.Write("in.hex", kProgramText);
       folder.Write("out.asm", "earlier listing\r\n", 06775);
       folder.Chmod("", 0777);
       if (::lchown((folder / "out.asm").c_str(), 0, 1234) != 0) return false;
       return ::chmod((folder / "out.asm").c_str(), 06775) == 0;
     },
     true, "1234", kNobody, 1234, 02775, false},
};

class CliKeptMetadata : public testing::TestWithParam<KeptCase> {};

TEST_P(CliKeptMetadata, ReplacedListingKeepsWhatItHad) {
  const KeptCase& c = GetParam();
  if (!Root()) GTEST_SKIP() << "the cases set owners: run as root";
  if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  if (c.unprivileged && Setpriv() == nullptr) GTEST_SKIP() << "setpriv is not installed";
  const Folder folder;
  if (!c.setup(folder)) GTEST_SKIP() << "the file system takes no ACL";
  const std::string aclBefore = AclOf(folder / "out.asm");
  RunOptions options;
  options.unprivileged = c.unprivileged;
  options.group = c.group;
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "0"}, options);
  EXPECT_EQ(result.status, "exit 0") << result.err;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), kListing));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "out.asm").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, c.owner);
  EXPECT_EQ(info.st_gid, c.groupAfter);
  EXPECT_EQ(info.st_mode & 07777, c.mode);
  const std::string aclAfter = AclOf(folder / "out.asm");
  if (c.aclAsBefore) {
    EXPECT_EQ(aclAfter, aclBefore);
    EXPECT_NE(aclAfter.find("user:65534:"), std::string::npos) << aclAfter;
  } else {
    EXPECT_EQ(aclAfter.find("user:65534"), std::string::npos) << aclAfter;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliKeptMetadata, testing::ValuesIn(kKeptCases),
                         [](const auto& p) { return p.param.name; });

// A new listing: 0666 under the umask, told apart from 0644 by a umask of 0.
TEST(CliNewListing, ModeUnderAnEmptyUmask) {
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  RunOptions options;
  options.shell = "umask 0";
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "0"}, options);
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_EQ(ModeOf(folder / "out.asm"), 0666u);
}

// The earlier listing's owner, group, mode and ACL are read at the commit: a
// change made to them while the run waits on its input is kept. The run is
// let go only once it holds its temporary file, after every look at the
// earlier listing that comes before the input is read.
TEST(CliChangedDuringTheRun, MetadataKept) {
  if (!Root()) GTEST_SKIP() << "the case sets owners: run as root";
  if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  const Folder folder;
  folder.Write("out.asm", "earlier listing\r\n", 0644);
  folder.MakeFifo("in.fifo");
  const int writer = ::open((folder / "in.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Child child(folder, {"in.fifo", "out.asm", "0"}, {});
  ASSERT_EQ(::write(writer, "3E05", 4), 4);
  const auto deadline = Clock::now() + 30s;
  bool holds = false;
  const fs::path descriptors = "/proc/" + std::to_string(child.Pid()) + "/fd";
  while (!holds && Clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
      const std::string link = fs::read_symlink(entry.path(), error).string();
      if (link.find("(deleted)") != std::string::npos ||
          link.find(".Zendrik-") != std::string::npos)
        holds = true;
    }
    if (!holds) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(holds) << "the run never opened its temporary file";
  ASSERT_EQ(::chown((folder / "out.asm").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod((folder / "out.asm").c_str(), 0640), 0);
  const bool acl = SetFacl(folder / "out.asm", "-m u:1234:r");
  const std::string aclBefore = AclOf(folder / "out.asm");
  ASSERT_EQ(::write(writer, "76\n", 3), 3);
  ::close(writer);
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "exit 0") << result.err;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), kListing));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "out.asm").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (acl) {
    EXPECT_EQ(AclOf(folder / "out.asm"), aclBefore);
    EXPECT_NE(aclBefore.find("user:1234:r--"), std::string::npos) << aclBefore;
  }
}

// The earlier listing is never opened for writing: a read lease on it is not
// broken (the run neither waits nor fails), and a watcher sees no write.
TEST(CliEarlierListing, LeaseAndWatchersUndisturbed) {
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  folder.Write("out.asm", "earlier listing\r\n", 0644);
  const int reader = ::open((folder / "out.asm").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A break would be signalled to this process: with a signal it ignores.
  ASSERT_EQ(::fcntl(reader, F_SETSIG, SIGURG), 0);
  const bool leased = ::fcntl(reader, F_SETLEASE, F_RDLCK) == 0;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (folder / "out.asm").c_str(), IN_CLOSE_WRITE | IN_MODIFY),
            0);
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "0"});
  EXPECT_EQ(result.status, "exit 0") << result.err;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), kListing));
  if (leased) {
    EXPECT_EQ(::fcntl(reader, F_GETLEASE), F_RDLCK) << "the lease is being broken";
  } else {
    std::cout << "leases are not available here; the watch alone is checked\n";
  }
  alignas(inotify_event) char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_EQ(event->mask & (IN_CLOSE_WRITE | IN_MODIFY), 0u) << "event " << event->mask;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
  ::close(reader);
}

// ---------------------------------------------------------------------------
// Replacements that the kernel would refuse only at the rename, after all the
// work, are refused before the input is opened (here a named pipe without a
// writer, which would hold a run that opened it): an immutable or
// append-only listing or folder, another user's listing in a sticky folder.
// Nothing is left, and nothing is written in place, which would lose the
// earlier listing to an interrupted run. What the kernel allows there runs.

struct LateCase {
  std::string name;
  std::function<void(const Folder&)> setup;
  std::string flagged;  // chattr's `flags` are set on it, and taken off afterwards
  std::string flags;
  std::string listing;
  bool unprivileged;
  bool refused;  // "Operation not permitted"; otherwise the run completes
};

void PrintTo(const LateCase& c, std::ostream* out) {
  *out << c.name;
}

void FolderWithListing(const Folder& folder, mode_t mode = 0755, bool theirs = false) {
  folder.Write("in.hex", kProgramText);
  folder.MakeFifo("in.fifo");
  folder.MakeFolder("f", mode);
  folder.Write("f/out.asm", "earlier listing\r\n", 0666);
  if (theirs) folder.GiveAway("f/out.asm");
}

const LateCase kLateCases[] = {
    {"AppendOnlyFolder", [](const Folder& f) { FolderWithListing(f); }, "f", "+a", "f/out.asm",
     false, true},
    {"NewListingInAnAppendOnlyFolder", [](const Folder& f) { FolderWithListing(f); }, "f", "+a",
     "f/new.asm", false, false},
    {"ImmutableFolder", [](const Folder& f) { FolderWithListing(f); }, "f", "+i", "f/new.asm",
     false, true},
    {"AppendOnlyListing", [](const Folder& f) { FolderWithListing(f); }, "f/out.asm", "+a",
     "f/out.asm", false, true},
    {"ImmutableListing", [](const Folder& f) { FolderWithListing(f); }, "f/out.asm", "+i",
     "f/out.asm", false, true},
    {"OtherUsersListingInAStickyFolder", [](const Folder& f) { FolderWithListing(f, 01777); }, "",
     "", "f/out.asm", true, true},
    {"OtherUsersListingInAStickyFolderOfOneGroup",
     [](const Folder& f) {
       FolderWithListing(f, 01770);
       ::chown((f / "f").c_str(), 0, kNobody);
     },
     "", "", "f/out.asm", true, true},
    {"OwnListingInAStickyFolder", [](const Folder& f) { FolderWithListing(f, 01777, true); }, "",
     "", "f/out.asm", true, false},
    {"ListingInTheUsersOwnStickyFolder",
     [](const Folder& f) {
       FolderWithListing(f, 01777);
       f.GiveAway("f");
     },
     "", "", "f/out.asm", true, false},
    {"RootInAStickyFolder", [](const Folder& f) { FolderWithListing(f, 01777, true); }, "", "",
     "f/out.asm", false, false},
};

class CliLateRefusal : public testing::TestWithParam<LateCase> {};

TEST_P(CliLateRefusal, FoundBeforeTheInputIsOpened) {
  const LateCase& c = GetParam();
  if (!Root()) GTEST_SKIP() << "the cases set file flags and owners: run as root";
  if (c.unprivileged && Setpriv() == nullptr) GTEST_SKIP() << "setpriv is not installed";
  // With fs.protected_regular on, the kernel's open refuses another user's
  // listing in a sticky folder first ("Permission denied"): the run sees it off.
  RunOptions options;
  options.unprivileged = c.unprivileged;
  options.timeout = 30s;  // a run that opened the pipe would wait for ever
  if (ProtectionsCanBeSet())
    options.protections = {{"protected_regular", 0}};
  else if (Setting("protected_regular") != 0)
    GTEST_SKIP() << "fs.protected_regular is on and cannot be set aside here";
  const Folder folder;
  c.setup(folder);
  const std::string flagged = Quoted((folder / c.flagged).string());
  if (!c.flags.empty() &&
      std::system(("chattr " + c.flags + " " + flagged + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system takes no chattr " << c.flags;
  const Snapshot before = folder.Take();
  const RunResult result =
      RunProgram(folder, {c.refused ? "in.fifo" : "in.hex", c.listing, "0"}, options);
  const Snapshot after = folder.Take();
  if (!c.flags.empty()) std::system(("chattr -ia " + flagged).c_str());
  if (c.refused) {
    EXPECT_EQ(result.status, "exit 1");
    EXPECT_EQ(result.err, "Zendrik: " + c.listing + ": Operation not permitted\n");
    EXPECT_TRUE(SameBytes(result.out, kBanner));
    ExpectUnchanged(after, before);
  } else {
    EXPECT_EQ(result.status, "exit 0") << result.err;
    EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / c.listing)), kListing));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLateRefusal, testing::ValuesIn(kLateCases),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Standard streams closed at start: a name that leads to one leads nowhere,
// whatever start-up put in its place. As the input it does not exist; as the
// listing it is an error (said on a standard error that is closed too, so
// only the status tells).

struct ClosedCase {
  std::string name;
  bool input;  // the name is the input's, else the listing's
  int stream;  // the standard stream closed at start
};

void PrintTo(const ClosedCase& c, std::ostream* out) {
  *out << c.name;
}

const ClosedCase kClosedCases[] = {
    {"/dev/stdin", true, 0},  {"/dev/fd/0", true, 0},        {"/proc/self/fd/0", true, 0},
    {"/dev/stderr", true, 2}, {"/dev/fd/2", true, 2},        {"/dev/stderr", false, 2},
    {"/dev/fd/2", false, 2},  {"/proc/self/fd/2", false, 2},
};

class CliClosedStream : public testing::TestWithParam<ClosedCase> {};

TEST_P(CliClosedStream, LeadsNowhere) {
  const ClosedCase& c = GetParam();
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  folder.Write("out.asm", "earlier listing\r\n");
  const Snapshot before = folder.Take();
  RunOptions options;
  options.closeStdin = c.stream == 0;
  options.closeStderr = c.stream == 2;
  const RunResult result = c.input ? RunProgram(folder, {c.name, "out.asm", "0"}, options)
                                   : RunProgram(folder, {"in.hex", c.name, "0"}, options);
  if (c.input) {
    EXPECT_EQ(result.status, "exit 0");
    EXPECT_TRUE(SameBytes(result.out, Console({c.name + ": file doesn't exist"})));
  } else {
    EXPECT_EQ(result.status, "exit 1");
    EXPECT_TRUE(SameBytes(result.out, kBanner));
  }
  ExpectUnchanged(folder.Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Names, CliClosedStream, testing::ValuesIn(kClosedCases),
                         [](const auto& p) {
                           std::string name = (p.param.input ? "Input" : "Listing") + p.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// A stream listing that is the input file itself: the line is read in full
// before the first byte of the listing lands in the file, so the listing is
// the input's, not partly its own.

TEST(CliStreamOntoInput, DescriptorOpenOnTheInput) {
  const Folder folder;
  folder.Write("same.hex", std::string(200000, '0'));
  RunOptions options;
  options.shell = "exec 5<>same.hex";
  const RunResult result = RunProgram(folder, {"same.hex", "/dev/fd/5", "0"}, options);
  EXPECT_EQ(result.status, "exit 0") << result.err;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "same.hex")),
                        Listing(std::vector<std::string>(100000, " NOP"))));
}

// Holding the line needs memory: running out of it is an error that names the
// input, in the form of every other failure.
TEST(CliStreamOntoInput, OutOfMemoryNamesTheInput) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
  const Folder folder;
  const std::string line(40000000, '0');
  folder.Write("big.hex", line);
  RunOptions options;
  options.shell = "exec 5<>big.hex\nulimit -v 24000";
  const RunResult result = RunProgram(folder, {"big.hex", "/dev/fd/5", "0"}, options);
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_EQ(result.err, "Zendrik: big.hex: out of memory\n");
  EXPECT_TRUE(ReadFile(folder / "big.hex") == line) << "the input was written to";
}

// Another process's descriptor (here the test's own, on a deleted file) is
// followed by the kernel and written in place, as `> /proc/PID/fd/N` would
// write it; its link text ("... (deleted)") never becomes a file.
TEST(CliOtherProcess, DescriptorWrittenInPlace) {
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  const fs::path log = folder / "gone.log";
  const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::unlink(log.c_str());
  // Longer than the listing: truncated, as `>` truncates it.
  const std::string earlier(4096, 'x');
  ASSERT_EQ(::write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
  const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  const RunResult result = RunProgram(folder, {"in.hex", name, "0"});
  EXPECT_EQ(result.status, "exit 0") << result.err;
  std::string written(1 << 16, '\0');
  const ssize_t n = ::pread(fd, written.data(), written.size(), 0);
  ::close(fd);
  ASSERT_GE(n, 0);
  written.resize(static_cast<std::size_t>(n));
  EXPECT_TRUE(SameBytes(Masked(written), kListing));
  EXPECT_EQ(Names(folder.Take()), std::vector<std::string>{"in.hex"});
}

// ---------------------------------------------------------------------------
// The order that makes a replacement durable, seen in the system calls: the
// new file flushed before the rename, the folder flushed after it. A new
// listing is not flushed.
TEST(CliDurableReplacement, FlushesAroundTheRename) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  const auto calls = [&folder](const std::string& listing) {
    RunOptions options;
    const std::string trace = folder.Outside("trace").string();
    options.shell = "exec /usr/bin/strace -qq -y -o " + Quoted(trace) +
                    " -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat \"$@\"; exit 1";
    const RunResult result = RunProgram(folder, {"in.hex", listing, "0"}, options);
    EXPECT_EQ(result.status, "exit 0") << result.err;
    // Each call as "fsync:file", "fsync:folder" or its name.
    std::vector<std::string> seen;
    std::istringstream lines(ReadFile(trace));
    const std::string folderPath = folder.Path().string() + ">";
    for (std::string line; std::getline(lines, line);) {
      const std::string call = line.substr(0, line.find('('));
      if (call == "fsync" || call == "fdatasync")
        seen.push_back(line.find(folderPath) != std::string::npos ? "fsync:folder" : "fsync:file");
      else if (call.starts_with("rename") || call == "linkat")
        seen.push_back(call.starts_with("rename") ? "rename" : "link");
    }
    return seen;
  };
  EXPECT_EQ(calls("new.asm"), std::vector<std::string>{"link"});
  EXPECT_EQ(calls("new.asm"),
            (std::vector<std::string>{"fsync:file", "link", "rename", "fsync:folder"}));
}

// Concurrent runs onto one listing: each either replaces it whole or, having
// lost a race it cannot win, says so; the listing is whole and nothing else
// is left.
TEST(CliConcurrentRuns, OneListingWholeAndNothingLeft) {
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  folder.Write("out.asm", "earlier listing\r\n");
  std::vector<std::unique_ptr<Child>> runs;
  for (int i = 0; i < 16; ++i)
    runs.push_back(std::make_unique<Child>(
        folder, std::vector<std::string>{"in.hex", "out.asm", "0"}, RunOptions{}));
  for (auto& run : runs) {
    const RunResult result = run->Finish();
    if (result.status != "exit 0") {
      EXPECT_EQ(result.err, "Zendrik: out.asm: replaced by another program during the run\n");
    }
  }
  EXPECT_EQ(Names(folder.Take()), (std::vector<std::string>{"in.hex", "out.asm"}));
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), kListing));
}

// Memory exhausted from the very start: at every address-space limit from
// the lowest at which the program loads upwards, a run completes or says
// "out of memory" with exit status 1; it never aborts. (Below that limit
// the loader itself fails, exit status 127, before the program runs.)
TEST(CliOutOfMemory, NeverAnAbortAtAnyLimit) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer needs more address space than the limits leave";
  const Folder folder;
  folder.Write("in.hex", std::string(20000, '0'));
  const auto run = [&folder](int limit) {
    RunOptions options;
    options.shell = "ulimit -v " + std::to_string(limit);
    return RunProgram(folder, {"in.hex", "out.asm", "0"}, options);
  };
  // The lowest limit at which the program gets past the loader.
  int low = 256;
  int high = 1 << 20;
  while (low + 8 < high) {
    const int middle = (low + high) / 2;
    (run(middle).status == "exit 127" ? low : high) = middle;
  }
  bool outOfMemorySeen = false;
  for (int limit = high; limit < high + 2048; limit += 16) {
    const RunResult result = run(limit);
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    if (result.status == "exit 127") continue;  // the loader, at the edge
    if (result.status == "exit 1") {
      EXPECT_TRUE(result.err == "Zendrik: out of memory\n" ||
                  result.err == "Zendrik: in.hex: out of memory\n")
          << result.err;
      outOfMemorySeen = true;
    } else {
      EXPECT_EQ(result.status, "exit 0") << result.err;
    }
  }
  EXPECT_TRUE(outOfMemorySeen) << "no limit ran out of memory: the range missed it";
}

// ---------------------------------------------------------------------------
// The header's formats and time zone are loaded before the files are opened:
// with only the descriptors a run needs, the header is as without a limit.

// The lowest descriptor limit that leaves a child `free` descriptors after its
// standard streams and those it inherits from the test (the test runner's log,
// a job server), wherever their numbers lie.
int LimitLeaving(int free) {
  std::set<int> inherited;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.insert(fd);
  }
  int limit = 3;
  for (; free > 0; ++limit) {
    if (inherited.count(limit) == 0) --free;
  }
  return limit;
}

// A run opens the input, the listing's folder and the listing. A sanitized
// build's runtime opens a pipe of its own whenever it checks an object's
// dynamic type, and reports a false fault when it cannot.
constexpr int kRunDescriptors = kSanitized ? 3 + 2 : 3;

TEST(CliFewDescriptors, HeaderInTheUsersFormatsAndZone) {
  const std::string zone = "/usr/share/zoneinfo/Pacific/Kiritimati";
  if (::access(zone.c_str(), R_OK) != 0) GTEST_SKIP() << zone << " is not installed";
  const std::string locale = "de_DE.UTF-8";
  const locale_t installed = ::newlocale(LC_TIME_MASK, locale.c_str(), locale_t{});
  if (installed == locale_t{}) GTEST_SKIP() << locale << " is not installed";
  ::freelocale(installed);
  const auto header = [&](const std::string& limit) {
    const Folder folder;
    folder.Write("in.hex", kProgramText);
    RunOptions options;
    options.locale = locale;
    options.shell = "export TZ=Pacific/Kiritimati\n" + limit;
    const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "0"}, options);
    EXPECT_EQ(result.status, "exit 0") << result.err;
    // The date line and the time line up to its minutes.
    const std::string text = ReadFile(folder / "out.asm");
    const std::size_t date = text.find("; Date: ");
    const std::size_t time = text.find("; Time: ");
    std::string lines = "none";
    if (date != std::string::npos && time != std::string::npos) {
      lines.assign(text, date, text.find('\r', date) - date);
      lines.append(text, time, 13);
    }
    return lines;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string free = header("");
    const std::string limited =
        header("ulimit -n " + std::to_string(LimitLeaving(kRunDescriptors)));
    if (free == limited) return;
    if (attempt == 2) {
      EXPECT_EQ(limited, free);
    }
  }
}

// ---------------------------------------------------------------------------
// A file system without unnamed temporary files (FUSE through bindfs): the
// named temporary file is private while the run writes it, and every signal
// that ends the run removes it; only KILL, which cannot be caught, leaves it,
// still private, with the earlier listing intact.

// The case folder's "disk" seen through bindfs (with `options`) at "mnt";
// unmounted when destroyed.
class BindfsMount {
 public:
  BindfsMount(const Folder& folder, const std::string& options) : path_(folder / "mnt") {
    if (::access("/usr/bin/bindfs", X_OK) != 0) {
      why_ = "bindfs (package bindfs) is not installed";
      return;
    }
    folder.MakeFolder("disk");
    folder.MakeFolder("mnt");
    const std::string command = "/usr/bin/bindfs " + options + " " +
                                Quoted((folder / "disk").string()) + " " + Quoted(path_.string()) +
                                " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      why_ = "bindfs cannot mount here (FUSE)";
    else
      mounted_ = true;
  }
  ~BindfsMount() {
    if (mounted_) {
      const std::string unmount = "fusermount -u " + Quoted(path_.string()) +
                                  " 2>/dev/null || umount " + Quoted(path_.string());
      EXPECT_EQ(std::system(unmount.c_str()), 0);
    }
  }
  BindfsMount(const BindfsMount&) = delete;
  BindfsMount& operator=(const BindfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }  // why not mounted

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string why_;
};

// A file system that keeps no extended attributes at all: "no ACL here" is
// no failure, and the earlier listing is replaced.
TEST(CliNoAttributes, ListingReplaced) {
  const Folder folder;
  folder.Write("in.hex", kProgramText);
  const BindfsMount mount(folder, "--xattr-none");
  if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
  folder.Write("mnt/out.asm", "earlier listing\r\n", 0640);
  const RunResult result = RunProgram(folder, {"in.hex", "mnt/out.asm", "0"});
  EXPECT_EQ(result.status, "exit 0") << result.err;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "mnt/out.asm")), kListing));
  EXPECT_EQ(ModeOf(folder / "mnt/out.asm"), 0640u);
}

class CliNamedTemporary : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    mount_ = folder_ / "mnt";
    bindfs_.emplace(folder_, "");
    if (!bindfs_->Mounted()) GTEST_SKIP() << bindfs_->Why();
    const int unnamed = ::open(mount_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
      ::close(unnamed);
      GTEST_SKIP() << "this FUSE mount has unnamed temporary files";
    }
    ASSERT_EQ(::mkfifo((mount_ / "in.fifo").c_str(), 0644), 0);
    folder_.Write("mnt/out.asm", "earlier listing\r\n", 0644);
  }
  // The temporary file's name once the run has made it.
  std::string WaitForTemporary() const {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(mount_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".Zendrik-")) return name;
      }
      std::this_thread::sleep_for(2ms);
    }
    return "";
  }

  Folder folder_;
  fs::path mount_;
  std::optional<BindfsMount> bindfs_;
};

TEST_P(CliNamedTemporary, PrivateAndRemovedByTheSignal) {
  const int signal = GetParam();
  RunOptions options;
  options.timeout = 60s;
  options.shell = "ulimit -c 0";
  Child child(folder_, {"mnt/in.fifo", "mnt/out.asm", "1"}, options);
  Feeder feeder(mount_ / "in.fifo", std::string(300000, '0'));
  const std::string temporary = WaitForTemporary();
  ASSERT_NE(temporary, "");
  EXPECT_EQ(ModeOf(mount_ / temporary), 0600u);
  ::kill(child.Pid(), signal);
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "signal " + std::to_string(signal));
  std::vector<std::string> expected = {"in.fifo", "out.asm"};
  if (signal == SIGKILL) {
    expected.insert(expected.begin(), temporary);
    EXPECT_EQ(ModeOf(mount_ / temporary), 0600u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mount_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ReadFile(mount_ / "out.asm"), "earlier listing\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliNamedTemporary,
                         testing::Values(SIGTERM, SIGUSR1, SIGALRM, SIGXCPU, SIGPROF, SIGRTMIN + 2,
                                         SIGKILL),
                         [](const auto& p) {
                           const char* name = sigabbrev_np(p.param);
                           return name != nullptr ? std::string(name)
                                                  : "RT" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace zendrik::e2e
