#include "sqlexec/client_watch.h"

#include <chrono>

#include "http/peer.h"

namespace sqlexec {

namespace {
constexpr auto kPollPeriod = std::chrono::milliseconds(100);
}  // namespace

ClientWatch::ClientWatch(const http::Request& req, db::CancelToken& token) {
  const int socket = http::FindRequestSocket(req);
  if (socket < 0) return;
  thread_ = std::thread([this, socket, &token] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, kPollPeriod, [this] { return done_; })) {
      if (http::PeerClosed(socket)) {
        // The cancel may talk to the server (KILL QUERY): not under the lock.
        lock.unlock();
        token.Cancel();
        return;
      }
    }
  });
}

ClientWatch::~ClientWatch() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace sqlexec
