// The listing file on POSIX systems.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace zendrik::posix {

// Where the new listing is written until it is complete: an unnamed
// temporary file where the file system has them, else a named one.
enum class Temporary { kUnnamedWherePossible, kNamed };

std::unique_ptr<platform::Output> OpenOutputFile(const std::string& name, Temporary temporary);

// Signal handlers that remove a named temporary file of an interrupted run
// and then end it by the same signal. A signal ignored at start stays ignored.
void InstallCleanupHandlers();

}  // namespace zendrik::posix
