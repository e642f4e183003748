#include "http/server.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "common/log.h"
#include "common/strings.h"
#include "common/time_fmt.h"

namespace http {
namespace {

// The path every API request is dispatched under once the route is known (see Impl::Guard).
constexpr char kDispatchPath[] = "/_";
// The path of the routes that read their own body (Route::stream): httplib hands these a reader
// instead of reading the body first.
constexpr char kStreamDispatchPath[] = "/_stream";
constexpr int kWorkerThreads = 64;
constexpr size_t kKeepAliveMaxRequests = 100000;

// What the guard learned about the request on this worker thread; read by the handler
// trampoline and the request logger, which httplib runs on the same thread.
struct RequestScope {
  std::chrono::steady_clock::time_point start;
  std::string path;
  std::string refusal;
  Handler handler = nullptr;
  StreamHandler stream = nullptr;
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

struct WebServer::Impl {
  std::string configured_host;
  httplib::Server svr;
  StaticUi ui;
  std::unordered_map<std::string, Route> routes;
  common::Status route_check;  // a table with a path listed twice is refused at Bind()

  httplib::Server::HandlerResponse Guard(const Request& req, Response& res) {
    t_scope.start = std::chrono::steady_clock::now();
    t_scope.path = req.path;
    t_scope.handler = nullptr;
    t_scope.stream = nullptr;
    t_scope.refusal =
        CheckRequestOrigin(req.get_header_value("Host"), req.get_header_value("Origin"),
                           req.has_header("Origin"), configured_host);
    if (req.method == "GET" || req.method == "HEAD") {
      if (!t_scope.refusal.empty()) {
        ReplyError(res, 403, t_scope.refusal);
      } else if (!ui.Serve(req, res)) {
        ui.Fallback(req.path, res);
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    // httplib reads a request body only after this hook, and a body left unread would be taken
    // for the next request on the connection; so every other request goes on to the one
    // registered dispatch path, which answers it with what is remembered here.
    if (req.method == "POST") {
      if (auto it = routes.find(req.path); it != routes.end()) {
        t_scope.handler = it->second.handler;
        t_scope.stream = it->second.stream;
      }
    }
    const_cast<Request&>(req).path =
        t_scope.stream && t_scope.refusal.empty() ? kStreamDispatchPath : kDispatchPath;
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void Dispatch(const Request& req, Response& res) {
    if (!t_scope.refusal.empty()) {
      ReplyError(res, 403, t_scope.refusal);
    } else if (t_scope.handler) {
      t_scope.handler(req, res);
    } else {
      ui.Fallback(t_scope.path, res);
    }
  }

  void DispatchStream(const Request& req, Response& res, const ContentReader& reader) {
    t_scope.stream(req, res, reader);
  }

  static void LogRequest(const Request& req, const Response& res) {
    auto took = std::chrono::steady_clock::now() - t_scope.start;
    double ms = std::chrono::duration<double, std::milli>(took).count();
    std::string line =
        "[HTTP] " + common::NowConsoleStamp() + " | " + std::to_string(res.status) + " | ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.3fms", ms);
    line += buf;
    line += " | " + req.remote_addr + " | " + req.method + " \"" + t_scope.path + "\"\n";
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
    common::ConsolePrint("[Recovery] panic recovered: " + what + " (" + req.method + " " +
                         t_scope.path + ")");
    res = Response();
    res.status = 500;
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
  // instance share a port that is already in use instead of failing to start.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  // Answers are small and go out at once; without TCP_NODELAY each would wait for the peer's
  // delayed acknowledgement. A browser tab keeps its connection for many requests.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(kKeepAliveMaxRequests);
  svr.set_pre_routing_handler(
      [impl = impl_.get()](const Request& req, Response& res) { return impl->Guard(req, res); });
  auto dispatch = [impl = impl_.get()](const Request& req, Response& res) {
    impl->Dispatch(req, res);
  };
  svr.Post(kDispatchPath, dispatch);
  svr.Post(kStreamDispatchPath,
           [impl = impl_.get()](const Request& req, Response& res, const ContentReader& reader) {
             impl->DispatchStream(req, res, reader);
           });
  // A POST without a body never reaches the reader registration above.
  svr.Post(kStreamDispatchPath, [impl = impl_.get()](const Request& req, Response& res) {
    ContentReader empty(
        [](httplib::ContentReceiver) { return true; },
        [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
    impl->DispatchStream(req, res, empty);
  });
  svr.Put(kDispatchPath, dispatch);
  svr.Patch(kDispatchPath, dispatch);
  svr.Delete(kDispatchPath, dispatch);
  svr.Options(kDispatchPath, dispatch);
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
  if (!impl_->svr.bind_to_port(host, static_cast<int>(p))) {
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
