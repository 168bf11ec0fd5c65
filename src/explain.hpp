// The body of `rust_explain`: load the configuration and print its summary.
#pragma once

#include <expected>
#include <string_view>

#include "module_error.hpp"

namespace vexa {

std::expected<void, ModuleError> explain(std::string_view path);

}  // namespace vexa
