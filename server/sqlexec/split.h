// Cutting a SQL script into statements, at the semicolons that stand outside quotes, comments and
// dollar-quoted bodies. Pure text work, the same rules for every database kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sqlexec {

// The statements of text in order: each trimmed of surrounding white space, without its
// terminating ";", never empty; comments inside a statement are kept as they stand. A backslash
// escapes the next byte inside any quote, a doubled ' or " stays inside its quote, and a quote,
// comment or dollar-quoted body left open runs to the end of the text. Never fails; one pass.
std::vector<std::string> SplitSQLStatements(std::string_view text);

}  // namespace sqlexec
