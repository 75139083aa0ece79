#pragma once

// Whether the counter user, who is not the administrator running the check, can reach the
// files at all: read permission for others on the price list (and, in BrandChecks, on each
// picture), search permission for others on every folder on the way; and whether others than
// root could change them.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>

#include "tools/CheckProblems.h"

namespace dishmere::pricecheck {

void CheckAccess(const std::string& path, const std::string& dataDirectory, ProblemList& problems);

// What others than the administrators could change, by the rule the caller gives (see
// PriceListCheckOptions::changeableByOthers), in its words: each fault said once, on the line
// of the first file it concerns, however many it concerns (a folder on the way to them all).
class ChangeableChecks {
  public:
    using Rule = std::function<std::string(const std::string& path)>;
    ChangeableChecks(const Rule& rule, ProblemList& problems) : rule_(rule), problems_(problems) {}
    void Check(const std::string& path, std::size_t line);

  private:
    const Rule& rule_;
    ProblemList& problems_;
    std::unordered_set<std::string> said_;
};

}  // namespace dishmere::pricecheck
