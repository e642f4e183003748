// Cleaning of SQL text typed by the user, before it is classified, split and run. Pure text
// work: no database kind is involved; "#" comments, backtick quotes and dollar-quoted bodies are
// recognised for every kind.
#pragma once

#include <string>
#include <string_view>

namespace sqlexec {

// Removes comments and needless white space line by line. The result has no comments (a
// dollar-quoted body keeps its line comments, a quoted section keeps everything), each line's runs
// of white space outside quotes collapsed to one blank, no empty line and no line that is only
// ";", lines joined by "\n", no white space at either end, and at most one trailing ";" removed.
// Bytes that are not valid UTF-8, and U+FFFD itself, are dropped everywhere. Never fails; one
// pass over the text.
std::string CleanSQL(std::string_view text);

// The text without any of its trailing semicolons (only ";" is removed, never white space).
// Callers apply it to the result of CleanSQL before splitting or running the text.
std::string_view TrimTrailingSemicolons(std::string_view text);

}  // namespace sqlexec
