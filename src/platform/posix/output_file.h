// The listing file on POSIX systems: where its name leads (listing_path.h),
// the file written until it is complete (temporary_file.h), and here the
// commit that puts it in place, or the stream written in place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/temporary_file.h"

namespace zendrik::posix {

// The listing's name looked up now, and an earlier listing held and checked
// for what would refuse its replacement; Open creates the output later, in
// the same folder on the same name, and refuses a device or pipe at the
// name that has changed since.
std::unique_ptr<platform::ListingPlace> FindListingFile(const std::string& name,
                                                        Temporary temporary);

// Looks up and opens at once, for a listing that is not the input.
std::unique_ptr<platform::Output> OpenOutputFile(const std::string& name, Temporary temporary);

// The identity of an open descriptor.
std::optional<platform::FileIdentity> IdentityOf(int fd);

}  // namespace zendrik::posix
