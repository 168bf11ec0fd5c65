// ModuleError: the error of an entry function's body, and raising it.
#pragma once

#include <string>
#include <variant>

#include "bridge/error.hpp"
#include "configuration/load.hpp"

namespace vexa {

// The error of an entry function's body: reading the file (Io), its content
// (Config), or a Python operation (Python).
class ModuleError {
public:
    ModuleError(configuration::IoError error) : error_(std::move(error)) {}
    ModuleError(configuration::ConfigError error) : error_(std::move(error)) {}
    // A KeyboardInterrupt is the user's Ctrl-C, not a failure of the toolkit:
    // it is raised unchanged.
    ModuleError(bridge::PyError error)
        : unchanged_(error.matches(PyExc_KeyboardInterrupt)), error_(std::move(error)) {}
    ModuleError(configuration::LoadError error);

    // An exception raised as itself, not as a RuntimeError: one that a signal
    // handler raised while the call was waiting.
    static ModuleError unchanged(bridge::PyError error);

    std::string display() const;

private:
    friend void raise_for(ModuleError error);

    bool unchanged_ = false;
    std::variant<configuration::IoError, configuration::ConfigError, bridge::PyError> error_;
};

// Raises a body's error as a RuntimeError that carries only its display text.
void raise_for(ModuleError error);

}  // namespace vexa
