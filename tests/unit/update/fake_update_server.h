// A stand-in for the update service on a free loopback port, answering
// POST /api/check-version/ in one of several ways.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace update_test {

// Runs an httplib server on a loopback port in its own thread. Its one handler records each
// request's body and Content-Type under mu_ and answers according to mode_, which a test may
// change between requests.
class FakeUpdateServer {
 public:
  // kAnswer replies at once with the set status and body, kSlow holds back the whole reply, and
  // kTrickle streams it a byte at a time.
  enum class Mode { kAnswer, kSlow, kTrickle };

  FakeUpdateServer() {
    server_.Post("/api/check-version/",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard<std::mutex> lock(mu_);
                     last_body_ = req.body;
                     last_content_type_ = req.get_header_value("Content-Type");
                   }
                   // The mode is read once per request, so a change applies from the next request
                   // on.
                   switch (mode_) {
                     case Mode::kAnswer:
                       res.status = status_;
                       res.set_content(body_, "application/json");
                       return;
                     case Mode::kSlow:
                       // Answers only after the client's limit has passed.
                       Pause(std::chrono::seconds(8));
                       res.set_content(body_, "application/json");
                       return;
                     case Mode::kTrickle:
                       // A byte every 200 ms: no single read waits long, but the whole answer would
                       // take far longer than the limit.
                       res.set_chunked_content_provider(
                           "application/json", [this](size_t, httplib::DataSink& sink) {
                             // Up to 100 bytes at 200 ms each, about 20 s in all. The loop ends
                             // early on shutdown or when a write fails because the client has
                             // gone.
                             for (int i = 0; i < 100 && !stopping_; ++i) {
                               if (!sink.write(" ", 1)) return false;
                               Pause(std::chrono::milliseconds(200));
                             }
                             sink.write("{}", 2);
                             sink.done();
                             return true;
                           });
                       return;
                   }
                 });
    // bind_to_any_port picks a free port and returns it for base_url. Listening starts on another
    // thread only after binding, so the port is known before the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeUpdateServer() {
    // stopping_ is set first so Pause and the trickle loop return quickly. stop then ends
    // listen_after_bind, which lets join finish.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  // Switches back to kAnswer with this status and body for later requests.
  void Answer(int status, std::string body) {
    mode_ = Mode::kAnswer;
    status_ = status;
    body_ = std::move(body);
  }
  void SetMode(Mode m) { mode_ = m; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string last_body() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_body_;
  }
  std::string last_content_type() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_content_type_;
  }

 private:
  template <typename D>
  void Pause(D d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<Mode> mode_{Mode::kAnswer};
  int status_ = 200;
  std::string body_ = "{}";
  // Guards only last_body_ and last_content_type_, which the server thread writes and the test
  // reads.
  std::mutex mu_;
  std::string last_body_, last_content_type_;
};

}  // namespace update_test
