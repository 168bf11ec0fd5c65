/*
 * Runs a callable on a newly created pthread with a requested stack size, halving the size after
 * each failed start. It joins the thread and carries any exception back to the caller.
 */
#include "configuration/large_stack.hpp"

#include <pthread.h>

#include <cerrno>
#include <exception>

#include "failure.hpp"

namespace vexa::configuration {
namespace {

struct Job {
    const std::function<void()>& work;
    // Exceptions cannot cross the thread's end, so they travel back as a value.
    std::exception_ptr thrown;
};

void* run_job(void* argument) {
    auto* job = static_cast<Job*>(argument);
    try {
        job->work();
    } catch (...) {
        job->thrown = std::current_exception();
    }
    return nullptr;
}

}  // namespace

int run_on_large_stack(std::size_t stack_bytes, std::size_t minimum_bytes,
                       const std::function<void()>& work) {
    Job job{work, nullptr};
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) return error;
    pthread_t thread{};
    // EAGAIN stands if no attempt is made. Otherwise the last error is kept: 16 MiB with a 4 MiB
    // minimum tries 16, 8 and then 4.
    int started = EAGAIN;
    for (std::size_t stack = stack_bytes; stack >= minimum_bytes; stack /= 2) {
        if (const int error = pthread_attr_setstacksize(&attributes, stack); error != 0) {
            started = error;
            continue;
        }
        started = pthread_create(&thread, &attributes, run_job, &job);
        if (started == 0) break;
    }
    pthread_attr_destroy(&attributes);
    if (started != 0) return started;
    check(pthread_join(thread, nullptr) == 0, "cannot join the parser thread");
    // The exception is rethrown only after the join, once the thread no longer touches job.
    if (job.thrown) std::rethrow_exception(job.thrown);
    return 0;
}

}  // namespace vexa::configuration
