// Serving of the embedded UI tree and the fallback for requests nothing else answers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "http/reply.h"

namespace http {

class StaticUi {
 public:
  // Indexes the embedded files.
  StaticUi();
  // Offers a GET or HEAD request to the file server; false when the path names nothing.
  bool Serve(const Request& req, Response& res) const;
  // The start page for "/" and client routes, JSON 404 for API-like paths.
  void Fallback(std::string_view path, Response& res) const;

 private:
  void ServeFile(std::string_view path, std::string_view data, Response& res) const;
  void ServeListing(const std::string& dir, Response& res) const;

  std::map<std::string, std::string_view, std::less<>> files_;  // "assets/a.js" → bytes
  std::set<std::string, std::less<>> dirs_;                     // "", "assets", …
};

// The content type for a file name, from its extension.
std::string ContentTypeFor(std::string_view name);

}  // namespace http
