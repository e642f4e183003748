/*
 * Wraps the few operating-system calls the server needs, choosing the Windows or POSIX body at
 * compile time. OpenBrowser starts a detached opener and reports failure only when that process
 * cannot be started.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform {

// A variable set to an empty value reads the same as an unset one.
std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

common::Result<std::string> HomeDir() {
#ifdef _WIN32
  std::string home = GetEnv("USERPROFILE");
  if (home.empty()) return common::Status::Error("%USERPROFILE% is not defined");
  return home;
#else
  std::string home = GetEnv("HOME");
  // An empty HOME counts as unset and falls through to the password database.
  if (!home.empty()) return home;
  struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return common::Status::Error("$HOME is not defined");
#endif
}

const char* PathSeparator() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}

common::Status OpenBrowser(const std::string& url) {
#ifdef _WIN32
  std::string cmd = "rundll32 url.dll,FileProtocolHandler " + url;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return common::Status::Error("exec: \"rundll32\": error " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return common::Status::Ok();
#else
  // A pipe closed on exec tells the parent whether execvp succeeded.
  int fds[2];
  // The write end is close-on-exec: a successful execlp closes it silently, so the parent reads
  // end-of-file, while a failed one first sends errno through it.
  if (pipe2(fds, O_CLOEXEC) != 0) return common::Status::Error(std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return common::Status::Error(std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    // Grandchild runs the opener so no zombie is left behind for the parent to reap.
    pid_t inner = fork();
    if (inner != 0) _exit(inner < 0 ? 1 : 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // A new session detaches the opener from the terminal, so terminal signals do not reach it.
    setsid();
    execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
    int err = errno;
    ssize_t n = write(fds[1], &err, sizeof err);
    (void)n;
    _exit(127);
  }
  // The parent drops its write end, or read would never see end-of-file; read then blocks until
  // the grandchild has exec'd or failed.
  close(fds[1]);
  waitpid(pid, nullptr, 0);
  int err = 0;
  ssize_t n = read(fds[0], &err, sizeof err);
  close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    return common::Status::Error(std::string("exec: \"xdg-open\": ") + std::strerror(err));
  }
  return common::Status::Ok();
#endif
}

}  // namespace platform
