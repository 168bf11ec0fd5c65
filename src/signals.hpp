// Letting Ctrl-C stop a call that blocks in the operating system.
//
// The interpreter's own signal handlers run only when asked: a blocking open,
// read or write that a signal interrupts (EINTR) asks them before trying
// again, and stops when one of them raises.
#pragma once

#include <expected>
#include <string_view>

#include "bridge/error.hpp"
#include "configuration/load.hpp"
#include "module_error.hpp"

namespace vexa {

// Runs the interpreter's pending signal handlers. An error is the exception
// one of them raised (a KeyboardInterrupt for Ctrl-C): the caller stops and
// passes it on as it is.
bridge::PyResult<void> run_signal_handlers();

// `load_configuration` that a signal handler raising while the file is opened
// or read ends with that exception, raised unchanged.
std::expected<configuration::Configuration, ModuleError> load_configuration(std::string_view path);

}  // namespace vexa
