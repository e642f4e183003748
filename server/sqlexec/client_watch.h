// Cancels the statement a request runs when its client goes away (a closed browser tab, the
// UI's stop button), so that nobody's query keeps running on the server.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/handle.h"
#include "http/reply.h"

namespace sqlexec {

// While it lives, a thread of its own looks at the request's connection every 100 ms and fires
// token once the client has closed it. Construct on the handler's thread; the destructor stops
// and joins the thread. Does nothing when the request's socket cannot be found.
class ClientWatch {
 public:
  ClientWatch(const http::Request& req, db::CancelToken& token);
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace sqlexec
