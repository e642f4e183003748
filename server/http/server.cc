#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "common/log.h"
#include "common/strings.h"
#include "common/time_fmt.h"

// How a connection is served. httplib parses each request and calls the handlers; this file
// owns the connection around it (the socket, its timeouts and the loop over keep-alive
// requests), so that:
// - a request is looked at once its head has arrived: a refused one, one over its route's body
//   cap and one that no route takes are answered before their bodies are read, and their
//   connections closed (what a client still sends is then dropped, never stored);
// - a body is read only for a routed POST, counted as it arrives and cut at the route's cap,
//   whatever its Content-Type says; a request with neither Content-Length nor chunked
//   transfer has an empty body;
// - any method reaches the fallback, including those httplib does not know;
// - an idle connection ends as soon as the server stops; only requests in progress are waited
//   for.
// Timeouts: 60 s without progress while a request or its answer is under way (a slow upload
// keeps going as long as bytes arrive); an idle keep-alive connection is closed after 5 s,
// which clients handle by opening a new one, so idle connections cannot hold every worker.

namespace http {
namespace {

// The path every routed POST is dispatched under once its route is known (see Impl::Decide).
constexpr char kDispatchPath[] = "/_";
constexpr int kWorkerThreads = 64;
// Only advertised in the Keep-Alive header: a tab's connection may serve any number of requests.
constexpr size_t kKeepAliveMaxRequests = 100000;
constexpr auto kIdleTimeout = std::chrono::seconds(5);
constexpr int kIoTimeoutMs = 60 * 1000;
// How often an idle connection looks whether the server is stopping.
constexpr int kStopPollMs = 50;
// The longest request line (method, target and version) read before httplib takes over.
constexpr size_t kMaxRequestLine = 8192 + 64;
// After an answer that leaves a body unread: what a client still sends is dropped for at most
// this long and this much, so that it can read the answer before the connection is reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = 1024 * 1024;

// What this worker thread knows about the request it is serving: set from the request line
// before httplib parses it, completed by the guard, read by the handler trampoline, the
// request logger and the recovery, which httplib runs on the same thread.
struct RequestScope {
  std::chrono::steady_clock::time_point start;
  std::string remote;  // the client's address
  std::string method;  // as sent, also when httplib does not know it
  std::string path;
  bool decided = false;   // Decide() has looked at the request
  bool answered = false;  // Decide() answered it; no body is read
  bool close = false;     // the connection ends after this answer
  const Route* route = nullptr;
};
thread_local RequestScope t_scope;

// Splits "host:port", "[v6]:port", "host" into the host part (brackets removed).
std::string_view HostPart(std::string_view hostport) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    return close == std::string_view::npos ? hostport : hostport.substr(1, close - 1);
  }
  size_t colon = hostport.rfind(':');
  if (colon != std::string_view::npos && hostport.find(':') == colon) {
    return hostport.substr(0, colon);
  }
  return hostport;
}

bool IsIpAddress(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The methods httplib's request parser accepts; any other is renamed before it parses.
bool KnownToHttplib(std::string_view m) {
  for (std::string_view k :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
    if (m == k) return true;
  }
  return false;
}

// "a.b.c.d" for IPv4 and IPv4-mapped IPv6 addresses, the IPv6 text otherwise.
std::string AddressText(const sockaddr_storage& ss, int* port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    *port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
    *port = ntohs(a->sin6_port);
  }
  return buf;
}

// One accepted connection as httplib reads and writes it, with a buffer that lets this file
// see (and rename an unknown method in) the request line first.
class SocketStream final : public httplib::Stream {
 public:
  explicit SocketStream(socket_t sock) : sock_(sock) {}

  bool is_readable() const override { return pos_ < buf_.size() || Poll(POLLIN, kIoTimeoutMs); }
  bool is_writable() const override { return Poll(POLLOUT, kIoTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buf_.size()) {
      ssize_t n = Fill();
      if (n <= 0) return n;
    }
    size_t take = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, take);
    pos_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!Poll(POLLOUT, kIoTimeoutMs)) return -1;
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      ip = AddressText(ss, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      ip = AddressText(ss, &port);
  }
  socket_t socket() const override { return sock_; }

  bool HasBuffered() const { return pos_ < buf_.size(); }

  // Makes sure the request line is buffered and notes its method and path in t_scope. A method
  // httplib does not know is renamed OPTIONS in the buffer (the guard answers such requests by
  // t_scope.method). False when the client closed or sent nothing within the timeout.
  bool PeekRequestLine() {
    size_t nl;
    while ((nl = buf_.find('\n', pos_)) == std::string::npos) {
      if (buf_.size() - pos_ > kMaxRequestLine) return true;  // httplib answers 414 or 400
      if (Fill() <= 0) return HasBuffered();
    }
    std::string_view line(buf_.data() + pos_, nl - pos_);
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return true;
    t_scope.method = std::string(line.substr(0, sp));
    std::string_view target = line.substr(sp + 1);
    target = target.substr(0, target.find(' '));
    t_scope.path = std::string(target.substr(0, target.find('?')));
    if (!t_scope.method.empty() && !KnownToHttplib(t_scope.method)) {
      buf_.replace(pos_, sp, "OPTIONS");
    }
    return true;
  }

 private:
  bool Poll(short events, int timeout_ms) const {
    pollfd p{sock_, events, 0};
    for (;;) {
      int r = ::poll(&p, 1, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }

  // Appends what the socket has; 0 at the end of the stream, -1 on failure or timeout.
  ssize_t Fill() {
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    } else if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    if (!Poll(POLLIN, kIoTimeoutMs)) return -1;
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) buf_.append(chunk, static_cast<size_t>(n));
      return n;
    }
  }

  socket_t sock_;
  std::string buf_;
  size_t pos_ = 0;
};

// Ends a connection whose last request body was left unread: stops sending, drops what the
// client still sends for a short while, then closes.
void CloseLingering(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  size_t dropped = 0;
  char chunk[16384];
  while (dropped < kLingerBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  ::close(sock);
}

// Marks the answer as the last one on its connection.
void CloseAfter(Response& res) {
  t_scope.close = true;
  res.set_header("Connection", "close");
}

bool IsChunked(const Request& req) {
  return common::ToLower(req.get_header_value("Transfer-Encoding")) == "chunked";
}

}  // namespace

std::string CheckRequestOrigin(std::string_view host_header, std::string_view origin_header,
                               bool has_origin, std::string_view configured_host) {
  std::string host = common::ToLower(HostPart(host_header));
  if (host != "localhost" && !IsIpAddress(host) && host != common::ToLower(configured_host)) {
    return "拒绝访问：不受信任的主机名";
  }
  if (has_origin) {
    // The origin is "scheme://host[:port]"; it must name the very host:port the request went to.
    std::string_view o = origin_header;
    size_t sep = o.find("://");
    std::string_view authority =
        sep == std::string_view::npos ? std::string_view() : o.substr(sep + 3);
    if (authority.empty() || common::ToLower(authority) != common::ToLower(host_header)) {
      return "拒绝访问：不允许跨站请求";
    }
  }
  return "";
}

// httplib's server with the connection loop of this file (see the comment at the top).
class Listener final : public httplib::Server {
 public:
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SocketStream strm(sock);
    std::string remote;
    int remote_port = 0;
    strm.get_remote_ip_and_port(remote, remote_port);
    bool linger = false;
    while (WaitForRequest(strm)) {
      t_scope = RequestScope();
      t_scope.start = std::chrono::steady_clock::now();
      t_scope.remote = remote;
      if (!strm.PeekRequestLine()) break;
      bool connection_closed = false;
      bool written = process_request(strm, false, connection_closed, nullptr);
      // A request httplib refused before the guard saw it may have left anything unread.
      linger = t_scope.close || !t_scope.decided;
      if (!written || connection_closed || linger || stopping()) break;
    }
    if (linger) {
      CloseLingering(sock);
    } else {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
    return true;
  }

  // Waits for the next request of a kept-alive connection: false when the client closed it, it
  // stayed idle too long, or the server is stopping.
  bool WaitForRequest(const SocketStream& strm) const {
    if (strm.HasBuffered()) return !stopping();
    auto deadline = std::chrono::steady_clock::now() + kIdleTimeout;
    while (!stopping() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{strm.socket(), POLLIN, 0};
      int r = ::poll(&p, 1, kStopPollMs);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }
};

struct WebServer::Impl {
  std::string configured_host;
  Listener svr;
  StaticUi ui;
  std::unordered_map<std::string, Route> routes;
  common::Status route_check;  // a table with a path listed twice is refused at Bind()

  // Looks at a request whose head has arrived. Everything but a routed POST within its body
  // cap is answered here, without reading the body; a request with a body left unread ends its
  // connection. A routed POST goes on to the one dispatch path, where its body is read.
  void Decide(const Request& req, Response& res) {
    if (t_scope.decided) return;
    t_scope.decided = true;
    t_scope.answered = true;
    auto& r = const_cast<Request&>(req);
    t_scope.path = req.path;
    if (t_scope.method.empty()) t_scope.method = req.method;
    const bool chunked = IsChunked(req);
    const bool has_length = req.has_header("Content-Length");
    const std::string length_text = req.get_header_value("Content-Length");
    int64_t length = 0;
    const bool length_ok = !has_length || (common::ParseInt64(length_text, &length) &&
                                           length >= 0 && length_text[0] != '+');
    const bool unread_body =
        chunked || req.has_header("Transfer-Encoding") || !length_ok || length > 0;

    std::string refusal =
        CheckRequestOrigin(req.get_header_value("Host"), req.get_header_value("Origin"),
                           req.has_header("Origin"), configured_host);
    if (!refusal.empty()) {
      ReplyError(res, 403, refusal);
      return CloseAfter(res);
    }
    const std::string& method = t_scope.method;
    const Route* route = nullptr;
    if (method == "POST") {
      if (auto it = routes.find(req.path); it != routes.end()) route = &it->second;
    }
    if (!route) {
      bool served = (method == "GET" || method == "HEAD") && ui.Serve(req, res);
      if (!served) ui.Fallback(req.path, res);
      if (unread_body) CloseAfter(res);
      return;
    }
    // A body that cannot be framed, or one longer than the cap, is not read at all.
    std::string failure;
    if (req.has_header("Transfer-Encoding") && !chunked) {
      failure = "http: unsupported transfer encoding";
    } else if (!length_ok) {
      failure = "http: invalid Content-Length";
    } else if (!route->stream && static_cast<unsigned long long>(length) > route->body_limit) {
      failure = "http: request body too large";
    }
    if (!failure.empty()) {
      // Decide() may run outside httplib's fault handling (for "Expect: 100-continue").
      try {
        CallHandler(*route, req, res, failure);
      } catch (...) {
        Recover(req, res, std::current_exception());
      }
      return CloseAfter(res);
    }
    // No length and not chunked: the body is empty.
    if (!chunked && !has_length) r.set_header("Content-Length", "0");
    // Every JSON body is read as it is, whatever its Content-Type (a form or multipart label would
    // otherwise make httplib parse it). A streaming route reads its own body, multipart included,
    // and checks its own cap as the body arrives.
    if (!route->stream) r.headers.erase("Content-Type");
    t_scope.route = route;
    t_scope.answered = false;
    r.path = kDispatchPath;
  }

  httplib::Server::HandlerResponse Guard(const Request& req, Response& res) {
    Decide(req, res);
    return t_scope.answered ? httplib::Server::HandlerResponse::Handled
                            : httplib::Server::HandlerResponse::Unhandled;
  }

  // "Expect: 100-continue": a request answered at once gets its answer instead of the go-ahead.
  int ExpectContinue(const Request& req, Response& res) {
    Decide(req, res);
    return t_scope.answered ? res.status : 100;
  }

  // Reads the body of a routed POST, counting it against the route's cap, and runs the handler.
  void Dispatch(const Request& req, Response& res, const httplib::ContentReader& reader) {
    const Route& route = *t_scope.route;
    if (route.stream) return route.stream(req, res, reader);
    std::string body;
    int64_t length = 0;
    if (common::ParseInt64(req.get_header_value("Content-Length"), &length) && length > 0) {
      body.reserve(static_cast<size_t>(length));
    }
    bool too_large = false;
    bool complete = reader([&](const char* data, size_t n) {
      if (n > route.body_limit - body.size()) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    std::string failure;
    if (too_large) {
      failure = "http: request body too large";
    } else if (!complete) {
      failure = "unexpected EOF";
    }
    const_cast<Request&>(req).body = std::move(body);
    CallHandler(route, req, res, failure);
    if (!failure.empty()) CloseAfter(res);
  }

  static void CallHandler(const Route& route, const Request& req, Response& res,
                          std::string body_failure) {
    if (!body_failure.empty()) const_cast<Request&>(req).body.clear();
    SetRequestBodyFailure(req, std::move(body_failure));
    struct Clear {
      const Request& req;
      ~Clear() { SetRequestBodyFailure(req, ""); }
    } clear{req};
    route.handler(req, res);
  }

  static void LogRequest(const Request& req, const Response& res) {
    auto took = std::chrono::steady_clock::now() - t_scope.start;
    double ms = std::chrono::duration<double, std::milli>(took).count();
    std::string line =
        "[HTTP] " + common::NowConsoleStamp() + " | " + std::to_string(res.status) + " | ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.3fms", ms);
    line += buf;
    const std::string& method = t_scope.method.empty() ? req.method : t_scope.method;
    line += " | " + t_scope.remote + " | " + method + " \"" + t_scope.path + "\"\n";
    common::ConsoleWrite(common::ConsoleStream::kStdout, line);
  }

  static void Recover(const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown fault";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    common::ConsolePrint("[Recovery] panic recovered: " + what + " (" + t_scope.method + " " +
                         t_scope.path + ")");
    const bool close = t_scope.close;
    res = Response();
    res.status = 500;
    if (close) CloseAfter(res);
  }
};

WebServer::WebServer(std::string configured_host, const std::vector<Route>& routes)
    : impl_(std::make_unique<Impl>()) {
  impl_->configured_host = std::move(configured_host);
  impl_->route_check = CheckRoutes(routes);
  for (const Route& r : routes) impl_->routes.emplace(FullPath(r), r);
  auto& svr = impl_->svr;
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would let a second
  // instance share a port that is already in use instead of failing to start. An IPv6
  // socket also takes IPv4 connections (listening on all interfaces).
  svr.set_socket_options([](socket_t sock) {
    int yes = 1, no = 0;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof no);
  });
  // Answers are small and go out at once; without TCP_NODELAY each would wait for the peer's
  // delayed acknowledgement. A browser tab keeps its connection for many requests.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(kKeepAliveMaxRequests);
  svr.set_pre_routing_handler(
      [impl = impl_.get()](const Request& req, Response& res) { return impl->Guard(req, res); });
  svr.set_expect_100_continue_handler([impl = impl_.get()](const Request& req, Response& res) {
    return impl->ExpectContinue(req, res);
  });
  svr.Post(kDispatchPath, [impl = impl_.get()](const Request& req, Response& res,
                                               const httplib::ContentReader& reader) {
    impl->Dispatch(req, res, reader);
  });
  // Should httplib route a POST without a body past the reader registration, it lands here with
  // an empty reader.
  svr.Post(kDispatchPath, [impl = impl_.get()](const Request& req, Response& res) {
    httplib::ContentReader empty(
        [](httplib::ContentReceiver) { return true; },
        [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
    impl->Dispatch(req, res, empty);
  });
  svr.set_logger(&Impl::LogRequest);
  svr.set_exception_handler(&Impl::Recover);
}

WebServer::~WebServer() = default;

common::Status CheckRoutes(const std::vector<Route>& routes) {
  std::unordered_map<std::string, const Route*> seen;
  for (const Route& r : routes) {
    if (!seen.emplace(FullPath(r), &r).second) {
      return common::Status::Error("route registered twice: POST " + FullPath(r));
    }
  }
  return common::Status::Ok();
}

void PrintRoutes(const std::vector<Route>& routes) {
  std::string out;
  for (const Route& r : routes) out += "[ROUTE] POST   " + FullPath(r) + " --> " + r.name + "\n";
  common::ConsoleWrite(common::ConsoleStream::kStdout, out);
}

common::Status WebServer::Bind(const std::string& host, const std::string& port) {
  if (!impl_->route_check.ok()) return impl_->route_check;
  std::string addr = host + ":" + port;
  int64_t p = 0;
  if (!common::ParseInt64(port, &p) || p < 0 || p > 65535) {
    return common::Status::Error("listen tcp: address " + addr + ": invalid port");
  }
  errno = 0;
  // An empty host means every interface: IPv6 and IPv4 on one socket where the system has
  // IPv6, IPv4 alone otherwise.
  bool bound = host.empty() ? impl_->svr.bind_to_port("::", static_cast<int>(p)) ||
                                  impl_->svr.bind_to_port("0.0.0.0", static_cast<int>(p))
                            : impl_->svr.bind_to_port(host, static_cast<int>(p));
  if (!bound) {
    int err = errno;
    return common::Status::Error("listen tcp " + addr + ": bind: " +
                                 (err ? common::ToLower(std::strerror(err)) : "cannot listen"));
  }
  return common::Status::Ok();
}

common::Status WebServer::Serve() {
  if (!impl_->svr.listen_after_bind() && impl_->svr.is_running()) {
    return common::Status::Error("accept failed");
  }
  return common::Status::Ok();
}

void WebServer::Stop() { impl_->svr.stop(); }

}  // namespace http
