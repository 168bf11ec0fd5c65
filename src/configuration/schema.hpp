// JSON Schema (draft 2020-12) documents of the section types, generated from
// the section declarations.
#pragma once

#include "configuration/sections.hpp"
#include "json/json_value.hpp"

namespace vexa::configuration {

inline constexpr std::string_view schema_draft_uri = "https://json-schema.org/draft/2020-12/schema";

template <class S>
json::JsonValue section_schema();

// A section converted as the summary tables and schema defaults show it: one
// member per key, absent optional values as null.
template <class S>
json::JsonValue section_to_json(const S& section);

}  // namespace vexa::configuration
