// Each toolkit stage's arguments, built from its configuration section.
#pragma once

#include <optional>
#include <string_view>

#include "bridge/error.hpp"
#include "bridge/object.hpp"
#include "configuration/sections.hpp"

namespace vexa {

// A new dict of the stage's keyword arguments, in the stage's keyword order.
// Keys passed "if set" are left out when absent; "always" ones become None.
template <class S>
bridge::PyResult<bridge::PyObjectRef> to_kwargs(const S& section);

// The section's positional argument (the load stage's model, the export
// stage's path), absent when the key is unset.
template <class S>
std::optional<std::string_view> positional_argument(const S& section);

// `numpy.load(path)`: the arrays of a .npz archive in its `files` order, or the
// one array of a .npy file, as a list.
bridge::PyResult<bridge::PyObjectRef> load_initial_values(std::string_view path);

}  // namespace vexa
