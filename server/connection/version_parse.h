// Reading a server's major and minor version from its version text.
#pragma once

#include <string_view>

namespace connection {

struct DbVersion {
  int major = 0;
  int minor = 0;
  bool operator==(const DbVersion&) const = default;
};

// The two leading numbers of a version text after trimming white space: "8.0.36" → 8.0,
// "16.2 (Debian 16.2-1.pgdg120+2)" → 16.2. A text that does not begin with digits, a point and
// digits gives 0.0; a number too large for int gives 0.0 too.
DbVersion ParseDbVersion(std::string_view text);

}  // namespace connection
