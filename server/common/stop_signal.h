// A one-shot signal: fired once, seen by every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace common {

class StopSignal {
 public:
  void Fire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  // Waits up to d; true when the signal has fired.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace common
