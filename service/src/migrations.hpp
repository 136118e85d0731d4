// The numbered list of schema migrations. Every engine applies the ones it
// has not applied yet, in order, at start; a migration is never changed once
// released, only followed by a new one.
#pragma once

#include <span>
#include <string_view>

namespace vellumwise::service {

struct Migration {
  int version;
  std::string_view description;
  std::string_view sql;  // one or more statements, no values from outside
};

std::span<const Migration> schema_migrations();

}  // namespace vellumwise::service
