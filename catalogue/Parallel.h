#pragma once

#include <cstddef>
#include <functional>

namespace dishmere {

// How many processors this process may run on (at least 1): those its affinity allows where
// the system tells, else those the machine has.
std::size_t UsableProcessors();

// Runs `work(0)` .. `work(count - 1)` at once, `work(0)` on the calling thread and each other
// on a thread of its own, and returns when all are done. A piece whose thread cannot be
// started runs on the calling thread after the others are started. The first exception a
// piece throws is thrown again here, once every piece has ended.
void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace dishmere
