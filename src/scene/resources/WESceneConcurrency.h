#pragma once

#include <cstddef>
#include <functional>

namespace vorlith {

// Runs `work` for every index below `count` on the scene engine's shared worker threads and
// the calling thread together, and returns when every call has returned. `work` must not
// throw. The pool is made on first use with one thread per processor.
void concurrentPerform(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace vorlith
