/*
 * Finds how many processors may be used and spreads numbered pieces of work over threads. Every
 * piece goes through one wrapper that keeps the first exception under a lock, whichever thread it
 * runs on.
 */
#include "catalogue/Parallel.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace dishmere {

std::size_t UsableProcessors() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::exception_ptr failure;
    std::mutex failureLock;
    // An exception that left a thread's function would end the program, so it is caught here and
    // carried to the caller.
    const auto run = [&](std::size_t piece) {
        try {
            work(piece);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> leftOver;
    try {
        // Reserving first means that neither vector has to grow once threads are running; an
        // exception there would destroy joinable threads and end the program.
        threads.reserve(count);
        leftOver.reserve(count);
    } catch (...) {
        // Without room for the threads, every piece runs here.
        for (std::size_t piece = 0; piece < count; ++piece) run(piece);
        if (failure) std::rethrow_exception(failure);
        return;
    }
    for (std::size_t piece = 1; piece < count; ++piece) {
        try {
            threads.emplace_back(run, piece);
        } catch (const std::system_error&) {
            leftOver.push_back(piece);
        }
    }
    if (count > 0) run(0);
    for (const std::size_t piece : leftOver) run(piece);
    // The threads use this call's locals by reference, so all must end before it returns. After
    // the joins, `failure` can be read without the lock.
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace dishmere
