// The listing file on Windows.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace zendrik::windows {

// A file is written to a temporary file in the listing's folder that the
// system deletes when its handle closes, however the process ends; Commit
// keeps it and renames it over the listing. Devices and pipes are written in
// place.
std::unique_ptr<platform::Output> OpenOutputFile(const std::string& name);

// A console event (Ctrl-C, Ctrl-Break, the console closed, logoff, shutdown)
// ends the process as usual, but never while a listing is being put in
// place: either the earlier listing stays, or the new one is complete.
void InstallConsoleHandler();

}  // namespace zendrik::windows
