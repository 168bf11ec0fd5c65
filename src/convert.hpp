// The body of `rust_convert`: load the configuration, then drive the toolkit.
#pragma once

#include <expected>
#include <string_view>

#include "module_error.hpp"

namespace vexa {

std::expected<void, ModuleError> convert(std::string_view path);

}  // namespace vexa
