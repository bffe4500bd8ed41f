// What a new file gets in a folder, worked out from the umask and the
// folder's default ACL, held against what the kernel gives a file created
// there with mode 0666.
#include "platform/posix/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zendrik::posix {
namespace {

namespace fs = std::filesystem;

struct NewFileCase {
  std::string name;
  std::string defaultAcl;  // setfacl -d -m ...; empty: none
  mode_t umask;
};

const NewFileCase kNewFileCases[] = {
    {"NoDefaultAcl", "", 022},
    {"NoDefaultAclStrictUmask", "", 077},
    {"OwnerClassOnlyIgnoresTheUmask", "u::rwx,g::r-x,o::---", 077},
    {"NamedUserAndMask", "u::rw-,g::r--,o::---,u:65534:rwx,m::rwx", 022},
    {"NamedGroupNoWrite", "u::rwx,g::rwx,o::r--,g:1234:rwx,m::r-x", 0},
    {"DenyToOthers", "u::r--,g::---,o::---", 022},
};

class NewFile : public testing::TestWithParam<NewFileCase> {};

TEST_P(NewFile, AsTheKernelMakesIt) {
  const NewFileCase& c = GetParam();
  // Only cases with a default ACL need the setfacl tool, so the cases without one still run where
  // it is absent.
  if (!c.defaultAcl.empty() && ::access("/usr/bin/setfacl", X_OK) != 0)
    GTEST_SKIP() << "setfacl (package acl) is not installed";
  std::string name = (fs::temp_directory_path() / "zendrik-metadata.XXXXXX").string();
  // mkdtemp overwrites the trailing XXXXXX inside the string's own buffer, so afterwards `name`
  // holds the path of the folder it made.
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path folder = name;
  // When setfacl fails, its error text is thrown away, the folder is removed and the case is
  // skipped rather than failed.
  if (!c.defaultAcl.empty() &&
      std::system(
          ("/usr/bin/setfacl -d -m '" + c.defaultAcl + "' '" + name + "' 2>/dev/null").c_str()) !=
          0) {
    fs::remove_all(folder);
    GTEST_SKIP() << "the file system takes no default ACL";
  }
  // The umask belongs to the whole process, so it is set only around the open and put back at
  // once.
  const mode_t previous = ::umask(c.umask);
  const int made = ::open((folder / "made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ::umask(previous);
  ASSERT_GE(made, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(made, &info), 0);
  std::string kernelAcl;
  EXPECT_EQ(AccessAcl(made, kernelAcl), 0);
  ::close(made);

  const int held = ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::string folderDefault;
  EXPECT_EQ(DefaultAcl(held, folderDefault), 0);
  ::close(held);
  // The folder reads back a default ACL exactly when the case set one.
  EXPECT_EQ(folderDefault.empty(), c.defaultAcl.empty());
  const NewFileMetadata worked = NewFileIn(folderDefault, c.umask);
  // Only the permission bits are compared; masking with 07777 drops the file-type bits of st_mode.
  EXPECT_EQ(worked.mode, info.st_mode & 07777);
  EXPECT_EQ(worked.acl, kernelAcl);
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFile, testing::ValuesIn(kNewFileCases),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace zendrik::posix
