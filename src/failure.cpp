/*
 * Writes an internal failure's report, with thread name and source position, to standard error,
 * then throws it.
 */
#include "failure.hpp"

#include <pthread.h>

#include <cstdio>

namespace vexa {

void fail(const std::string& message, std::source_location where) {
    char name[64] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "thread '%s' failed internally at %s:%u:%u:\n%s\n", name,
                 where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), message.c_str());
    // Flushed before the throw, so the report is out before any catcher prints.
    std::fflush(stderr);
    throw InternalFailure(message);
}

}  // namespace vexa
