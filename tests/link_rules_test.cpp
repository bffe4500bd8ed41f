// The verdicts on links and existing files in shared folders, at every
// setting: the folder's mode and owner, the owner of the link or file, who
// asks, the file's type.
#include "platform/posix/link_rules.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace zendrik::posix {
namespace {

// The three owner ids are fixed, so each case reads as who owns the folder, who owns the entry and
// who asks; a caller of uid 0 gets no pass of its own in these tables.
constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 1000;
constexpr uid_t kMallory = 65534;

// One row for MayFollowLink: a single link-protection setting and the verdict expected for that
// folder, link owner and caller.
struct LinkCase {
  std::string name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  uid_t caller;
  int setting;
  bool allowed;
};

// Traced row: 01777 is the sticky bit 01000 plus write for others. With setting 1, a link owned by
// neither the caller nor the folder's owner is refused. Clearing the sticky bit (0777) or others'
// write bit (01775) turns the same row into allowed, and setting 0 allows all.
const LinkCase kLinkCases[] = {
    {"OffAllowsAll", 01777, kRoot, kMallory, kRoot, 0, true},
    {"OtherUsersLinkInTmpRefusedToRoot", 01777, kRoot, kMallory, kRoot, 1, false},
    {"OtherUsersLinkInTmpRefusedToAUser", 01777, kRoot, kMallory, kAlice, 1, false},
    {"SettingTwoActsAsOne", 01777, kRoot, kMallory, kAlice, 2, false},
    {"OwnLinkAllowed", 01777, kRoot, kAlice, kAlice, 1, true},
    {"LinkOfTheFoldersOwnerAllowed", 01777, kMallory, kMallory, kAlice, 1, true},
    {"NotStickyAllowed", 0777, kRoot, kMallory, kAlice, 1, true},
    {"StickyNotWorldWritableAllowed", 01775, kRoot, kMallory, kAlice, 1, true},
};

class LinkRule : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkRule, Verdict) {
  const LinkCase& c = GetParam();
  // The tables hold only permission bits, so S_IFDIR is added here to make the mode passed for the
  // folder that of a directory.
  EXPECT_EQ(
      MayFollowLink({S_IFDIR | c.folderMode, c.folderOwner}, c.linkOwner, c.caller, c.setting),
      c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkRule, testing::ValuesIn(kLinkCases),
                         [](const auto& p) { return p.param.name; });

// One row for MayOpenExistingToCreate: the existing file's type and owner, and the three settings
// that apply by type.
struct CreateCase {
  std::string name;
  mode_t folderMode;
  uid_t folderOwner;
  mode_t fileType;
  uid_t fileOwner;
  uid_t caller;
  ProtectionSettings settings;  // symlinks, regular, fifos
  bool allowed;
};

// Group-writable sticky folders (01770) split the settings: 1 allows and 2 refuses, for regular
// files and fifos alike. A device in such a folder stays allowed even with all settings at 2.
const CreateCase kCreateCases[] = {
    {"RegularOffAllows", 01777, kRoot, S_IFREG, kMallory, kRoot, {1, 0, 1}, true},
    {"OtherUsersFileInTmpRefused", 01777, kRoot, S_IFREG, kMallory, kRoot, {0, 1, 0}, false},
    {"OwnFileAllowed", 01777, kRoot, S_IFREG, kAlice, kAlice, {0, 2, 2}, true},
    {"FileOfTheFoldersOwnerAllowed", 01777, kMallory, S_IFREG, kMallory, kAlice, {0, 2, 2}, true},
    {"NotStickyAllowed", 0777, kRoot, S_IFREG, kMallory, kAlice, {0, 2, 2}, true},
    {"GroupWritableStickyAllowedAtOne", 01770, kRoot, S_IFREG, kMallory, kAlice, {0, 1, 1}, true},
    {"GroupWritableStickyRefusedAtTwo", 01770, kRoot, S_IFREG, kMallory, kAlice, {0, 2, 0}, false},
    {"StickyNotWritableByOthersAllowedAtTwo",
     01755,
     kRoot,
     S_IFREG,
     kMallory,
     kAlice,
     {0, 2, 2},
     true},
    {"FifoOffAllows", 01777, kRoot, S_IFIFO, kMallory, kAlice, {1, 2, 0}, true},
    {"OtherUsersFifoRefused", 01777, kRoot, S_IFIFO, kMallory, kAlice, {0, 0, 1}, false},
    {"GroupWritableStickyFifoRefusedAtTwo",
     01770,
     kRoot,
     S_IFIFO,
     kMallory,
     kAlice,
     {0, 0, 2},
     false},
    // Devices and sockets: protected whatever the settings, in world-writable
    // folders only.
    {"OtherUsersDeviceRefusedWithSettingsOff",
     01777,
     kRoot,
     S_IFCHR,
     kMallory,
     kAlice,
     {0, 0, 0},
     false},
    {"OtherUsersBlockDeviceRefused", 01777, kRoot, S_IFBLK, kMallory, kRoot, {0, 0, 0}, false},
    {"OtherUsersSocketRefused", 01777, kRoot, S_IFSOCK, kMallory, kAlice, {0, 2, 2}, false},
    {"OwnDeviceAllowed", 01777, kRoot, S_IFCHR, kAlice, kAlice, {0, 0, 0}, true},
    {"DeviceOfTheFoldersOwnerAllowed", 01777, kMallory, S_IFCHR, kMallory, kAlice, {0, 0, 0}, true},
    {"DeviceInGroupWritableStickyAllowedAtTwo",
     01770,
     kRoot,
     S_IFCHR,
     kMallory,
     kAlice,
     {2, 2, 2},
     true},
    {"DeviceNotStickyAllowed", 0777, kRoot, S_IFCHR, kMallory, kAlice, {0, 0, 0}, true},
};

class CreateRule : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateRule, Verdict) {
  const CreateCase& c = GetParam();
  // The file's permission bits are fixed at 0666, so in each row only the type bits from fileType
  // change.
  EXPECT_EQ(MayOpenExistingToCreate({S_IFDIR | c.folderMode, c.folderOwner}, c.fileType | 0666,
                                    c.fileOwner, c.caller, c.settings),
            c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateRule, testing::ValuesIn(kCreateCases),
                         [](const auto& p) { return p.param.name; });

// One row for MayReplaceInStickyFolder. mayOwnAnyFile is passed as its own flag, apart from the
// caller's id.
struct ReplaceCase {
  std::string name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t fileOwner;
  uid_t caller;
  bool mayOwnAnyFile;
  bool allowed;
};

// Unlike the link and create rules, a file owned by the folder's owner is refused here to another
// caller. Only the caller's owning the file or the folder, or mayOwnAnyFile, allows it. Root
// without the flag is refused.
const ReplaceCase kReplaceCases[] = {
    {"NotStickyAllowed", 0777, kRoot, kMallory, kAlice, false, true},
    {"OtherUsersFileRefused", 01777, kRoot, kMallory, kAlice, false, false},
    {"OtherUsersFileInAStickyFolderOfOneGroupRefused", 01770, kRoot, kMallory, kAlice, false,
     false},
    {"OwnFileAllowed", 01777, kRoot, kAlice, kAlice, false, true},
    // The folder's owner, not the file's relation to it, is what counts.
    {"FoldersOwnerAllowed", 01777, kAlice, kMallory, kAlice, false, true},
    {"FileOfTheFoldersOwnerRefused", 01777, kMallory, kMallory, kAlice, false, false},
    {"PrivilegedAllowed", 01777, kMallory, kMallory, kRoot, true, true},
    {"RootWithoutThePrivilegeRefused", 01777, kMallory, kMallory, kRoot, false, false},
};

class ReplaceRule : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceRule, Verdict) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(MayReplaceInStickyFolder({S_IFDIR | c.folderMode, c.folderOwner}, c.fileOwner, c.caller,
                                     c.mayOwnAnyFile),
            c.allowed);
}

// gtest takes each row's name as the test's suffix, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceRule, testing::ValuesIn(kReplaceCases),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace zendrik::posix
