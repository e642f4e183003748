/*
 * Serves the embedded UI from an in-memory index built once at construction: files_ maps each
 * relative path to its bytes and dirs_ holds every folder prefix, so Serve() can tell a file from
 * a folder after cleaning the URL path. Serve() redirects URLs to their canonical form, answers a
 * file with a type from ContentTypeFor(), and answers a folder with its index.html or a generated
 * listing. Every redirect location is relative to the request URL.
 */
#include "http/static_ui.h"

#include <vector>

#include "common/strings.h"
#include "http/embedded_ui.h"

namespace http {
namespace {

// Lexically cleans a URL path: collapses "//", resolves "." and "..", keeps the leading "/".
std::string CleanPath(std::string_view p) {
  // The <= bound also visits the text after the last slash, even when empty; "/a/./b/../c//" keeps
  // a and c, giving "/a/c", and a ".." at the root is dropped, so no path climbs above it.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto part : parts) {
    out += "/";
    out += part;
  }
  return out.empty() ? "/" : out;
}

void Redirect(Response& res, const std::string& location) {
  res.status = 301;
  res.set_header("Location", location);
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string ContentTypeFor(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // Only a dot after the last slash starts an extension, so "v1.2/readme" gets
  // application/octet-stream; the extension is lowercased first, so "LOGO.PNG" is image/png.
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  auto it = kTypes.find(common::ToLower(name.substr(dot)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

StaticUi::StaticUi() {
  // The map holds views of the embedded bytes, not copies, so the embedded table must outlive this
  // object.
  const EmbeddedFile* f = EmbeddedFiles();
  for (size_t i = 0; i < EmbeddedFileCount(); ++i) {
    std::string path = f[i].path;
    files_.emplace(path, std::string_view(f[i].data, f[i].size));
    // The root is "" and each prefix ending before a slash is a folder: "assets/img/x.png" adds
    // "assets" and "assets/img"; the set drops repeats.
    dirs_.insert("");
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      dirs_.insert(path.substr(0, slash));
    }
  }
}

bool StaticUi::Serve(const Request& req, Response& res) const {
  const std::string& url = req.path;
  if (common::EndsWith(url, "/index.html")) {
    Redirect(res, "./");
    return true;
  }
  std::string clean = CleanPath(url);
  std::string rel = clean.substr(1);  // without the leading "/"
  if (auto it = files_.find(rel); it != files_.end()) {
    // For "/assets/a.js/", rel is "assets/a.js" and "../a.js" resolves back to "/assets/a.js"; a
    // top-level file has no slash, so npos plus one is 0 and the whole name is used.
    if (common::EndsWith(url, "/")) {
      // A file asked for as a folder: point back at the file.
      Redirect(res, "../" + rel.substr(rel.rfind('/') + 1));
      return true;
    }
    ServeFile(rel, it->second, res);
    return true;
  }
  if (dirs_.count(rel)) {
    // "/assets" is redirected to "assets/", which resolves to "/assets/", so relative links in the
    // folder's page resolve inside it.
    if (!common::EndsWith(url, "/")) {
      Redirect(res, rel.substr(rel.rfind('/') + 1) + "/");
      return true;
    }
    std::string index = rel.empty() ? "index.html" : rel + "/index.html";
    if (auto it = files_.find(index); it != files_.end()) {
      ServeFile(index, it->second, res);
    } else {
      ServeListing(rel, res);
    }
    return true;
  }
  return false;
}

void StaticUi::ServeFile(std::string_view path, std::string_view data, Response& res) const {
  // Status stays unset so that the server answers 200, or 206 for a range request.
  res.set_header("Accept-Ranges", "bytes");
  res.set_content(data.data(), data.size(), ContentTypeFor(path).c_str());
}

// Lists only direct children: under "assets", "assets/img/x.png" becomes "img/", shown once and
// sorted by the set; names are escaped for both the href and the text.
void StaticUi::ServeListing(const std::string& dir, Response& res) const {
  std::set<std::string> entries;
  std::string prefix = dir.empty() ? "" : dir + "/";
  for (const auto& [path, data] : files_) {
    if (!common::StartsWith(path, prefix)) continue;
    std::string rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    entries.insert(slash == std::string::npos ? rest : rest.substr(0, slash + 1));
  }
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) {
    body += "<a href=\"" + HtmlEscape(e) + "\">" + HtmlEscape(e) + "</a>\n";
  }
  body += "</pre>\n";
  res.status = 200;
  res.set_content(body, "text/html; charset=utf-8");
}

void StaticUi::Fallback(std::string_view path, Response& res) const {
  // The start page answers "/" and any path of four or more characters not beginning with "/api",
  // so client-side routes load the UI.
  if (path == "/" || (path.size() >= 4 && path.compare(0, 4, "/api") != 0)) {
    auto it = files_.find("index.html");
    if (it == files_.end()) {
      ReplyJson(res, 404, nlohmann::json{{"message", "index.html not found"}});
      return;
    }
    res.status = 200;
    res.set_content(it->second.data(), it->second.size(), "text/html; charset=utf-8");
    return;
  }
  ReplyJson(res, 404, nlohmann::json{{"message", "API endpoint not found"}});
}

}  // namespace http
