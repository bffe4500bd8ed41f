// The POSIX listing file's folder-relative steps, with the unnamed and the
// named temporary file alike: nothing is left beside the listing, an earlier
// listing stays until the commit and keeps its permission bits.
#include "platform/posix/output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zendrik::posix {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing::TestWithParam<Temporary> {
 protected:
  OutputFileTest() {
    std::string name = (fs::temp_directory_path() / "zendrik-output.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = name;
  }
  ~OutputFileTest() override { fs::remove_all(folder_); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(const std::string& name, const std::string& text, fs::perms mode) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    fs::permissions(folder_ / name, mode);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_P(OutputFileTest, NewListingAppearsOnlyAtCommit) {
  {
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("first ");
    output->Write("second");
    // A named temporary file may be there now, but never the listing.
    EXPECT_FALSE(Names().contains("out.asm"));
    output->Commit();
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "first second");
}

TEST_P(OutputFileTest, EarlierListingKeptUntilCommitThenReplacedWithItsMode) {
  Write("out.asm", "earlier", fs::perms(0640));
  {
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("new listing");
    EXPECT_EQ(Read("out.asm"), "earlier");
    output->Commit();
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "new listing");
  EXPECT_EQ(fs::status(folder_ / "out.asm").permissions(), fs::perms(0640));
}

TEST_P(OutputFileTest, AbandonedRunLeavesTheFolderAsItWas) {
  Write("out.asm", "earlier", fs::perms(0644));
  {
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("half a listing");
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "earlier");
}

TEST_P(OutputFileTest, LongestValidNameWorks) {
  const std::string name(255, 'n');
  {
    const auto output = OpenOutputFile(Path(name), GetParam());
    output->Write("x");
    output->Commit();
  }
  EXPECT_EQ(Names(), std::set<std::string>{name});
}

// A signal that ends the run removes a named temporary file and still ends
// the process by that signal.
TEST_P(OutputFileTest, SignalEndsTheRunAndLeavesNothing) {
  Write("out.asm", "earlier", fs::perms(0644));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallCleanupHandlers();
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("half a listing");
    ::raise(SIGTERM);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "earlier");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest,
                         testing::Values(Temporary::kUnnamedWherePossible, Temporary::kNamed),
                         [](const auto& p) {
                           return p.param == Temporary::kNamed ? "Named" : "Unnamed";
                         });

}  // namespace
}  // namespace zendrik::posix
