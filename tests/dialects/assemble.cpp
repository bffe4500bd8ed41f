/*
 * Assembles one source in a folder with a dialect's assembler and reads back what it left there.
 * WriteSource writes program.s or program.asm and deletes any earlier program-back.bin. The
 * command from AssembleCommand is then run: Assemble hands it to the shell, and AssembleDirect
 * starts each of its programs with Spawn, stopping at the first failure. Both then read the
 * messages file and the binary. Scratch creates a temporary folder and deletes it with its
 * contents.
 */
#include "assemble.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zendrik::dialects {
namespace {

// A file that cannot be opened reads as an empty string, so a run that wrote no binary returns no
// bytes.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool OnPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string WriteSource(const std::string& folder, Dialect dialect, const std::string& source) {
  const std::string name = "program";
  const std::string file = folder + "/" + name + (dialect == Dialect::kGas ? ".s" : ".asm");
  {
    std::ofstream out(file, std::ios::binary);
    out << source;
  }
  // Without this, a failed run would return the previous run's bytes.
  std::filesystem::remove(folder + "/" + name + "-back.bin");
  return name;
}

// Runs one program with its words, output and errors to `messages`.
bool Spawn(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // "messages" is opened relative to the current folder, so AssembleDirect's caller must already
  // be in `folder`. Appending keeps the output of every program in the chain.
  posix_spawn_file_actions_addopen(&actions, 1, "messages", O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error goes to the same file as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A program killed by a signal counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool AssemblerPresent(Dialect dialect) {
  switch (dialect) {
    case Dialect::kGas:
      return OnPath("z80-unknown-coff-as") && OnPath("z80-unknown-coff-ld") &&
             OnPath("z80-unknown-coff-objcopy");
    case Dialect::kZ80asm:
      return OnPath("z80asm");
    case Dialect::kPasmo:
      return OnPath("pasmo");
  }
  return false;
}

Scratch::Scratch() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zendrik-dialects-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
  path_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

Assembled Assemble(const std::string& folder, Dialect dialect, std::uint16_t load,
                   const std::string& source) {
  const std::string name = WriteSource(folder, dialect, source);
  const std::string command =
      "cd '" + folder + "' && { " + AssembleCommand(dialect, load, name) + "; } >messages 2>&1";
  Assembled result;
  result.ok = std::system(command.c_str()) == 0;
  result.messages = ReadAll(folder + "/messages");
  const std::string bytes = ReadAll(folder + "/" + name + "-back.bin");
  result.bytes.assign(bytes.begin(), bytes.end());
  return result;
}

Assembled AssembleDirect(const std::string& folder, Dialect dialect, std::uint16_t load,
                         const std::string& source) {
  const std::string name = WriteSource(folder, dialect, source);
  std::filesystem::remove(folder + "/messages");
  // The command's programs, split at " && " and at spaces (it has no quotes).
  const std::string command = AssembleCommand(dialect, load, name);
  Assembled result;
  result.ok = true;
  std::vector<std::string> words;
  std::size_t at = 0;
  // For "a b && c": "&&" spawns [a, b]. At "c" no space is found, so `at` becomes size+1, which
  // spawns [c] and ends the loop.
  while (result.ok && at <= command.size()) {
    const std::size_t space = std::min(command.find(' ', at), command.size());
    const std::string word = command.substr(at, space - at);
    at = space + 1;
    if (word == "&&" || at > command.size()) {
      if (word != "&&") words.push_back(word);
      result.ok = Spawn(words);
      words.clear();
    } else {
      words.push_back(word);
    }
  }
  result.messages = ReadAll(folder + "/messages");
  const std::string bytes = ReadAll(folder + "/" + name + "-back.bin");
  result.bytes.assign(bytes.begin(), bytes.end());
  return result;
}

}  // namespace zendrik::dialects
