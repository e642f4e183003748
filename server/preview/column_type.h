// Column types as the table designer writes them, checked against each dialect's table of
// supported types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/db_kind.h"
#include "common/status.h"

namespace preview {

struct ColumnType {
  std::string name;    // upper case, words separated by single blanks: DOUBLE PRECISION
  std::string params;  // the text between the parentheses: 10,2 or 'a','b'; may be empty
  std::vector<std::string> modifiers;  // trailing words such as UNSIGNED

  // Splits a multi-word name into the longest leading run of words that the dialect's table
  // knows and the remaining modifiers (the first word alone when none is known).
  // MySQL chooses the MySQL table, any other kind the PostgreSQL one.
  void SplitNameAndModifiers(common::DbKind kind);
  // Splits the name, then checks it against the dialect's table. MySQL allows the modifier
  // UNSIGNED only; PostgreSQL allows no modifier.
  common::Status Validate(common::DbKind kind);
  // Name, modifiers, then "(params)" when there are parameters: INT UNSIGNED(11).
  std::string Render() const;
};

// "decimal(10,2)" gives DECIMAL and 10,2; text that is not name(params) is all name.
ColumnType ParseColumnType(std::string_view text);

}  // namespace preview
