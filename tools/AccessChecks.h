#pragma once

// Whether the counter user, who is not the administrator running the check, can reach the
// files at all: read permission for others on the price list (and, in BrandChecks, on each
// picture), search permission for others on every folder on the way.

#include <string>

#include "tools/CheckProblems.h"

namespace dishmere::pricecheck {

void CheckAccess(const std::string& path, const std::string& dataDirectory, ProblemList& problems);

}  // namespace dishmere::pricecheck
