/*
 * Finds the socket a request came in on by scanning this process's open descriptors and comparing
 * each one's peer and local addresses with those recorded in the request. The match is cached per
 * thread, because a worker thread keeps one connection for many requests. PeerClosed then checks
 * that socket for a hang-up without blocking.
 */
#include "http/peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace http {
namespace {

// The numeric address and port of a socket address.
bool AddressOf(const sockaddr_storage& ss, std::string* addr, int* port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return false;
    *port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return false;
    *port = ntohs(in6->sin6_port);
  } else {
    // Other families, such as Unix sockets, never match.
    return false;
  }
  *addr = buf;
  return true;
}

bool Matches(int fd, const Request& req) {
  sockaddr_storage peer{}, local{};
  socklen_t plen = sizeof peer, llen = sizeof local;
  // Descriptors that are not connected sockets fail here and are skipped.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return false;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) return false;
  std::string peer_addr, local_addr;
  int peer_port = -1, local_port = -1;
  // Only the local port is compared, not the local address.
  return AddressOf(peer, &peer_addr, &peer_port) && AddressOf(local, &local_addr, &local_port) &&
         peer_port == req.remote_port && local_port == req.local_port &&
         peer_addr == req.remote_addr;
}

// The worker thread keeps one connection for many requests: remember the last socket found.
thread_local int t_last_socket = -1;

}  // namespace

int FindRequestSocket(const Request& req) {
  // The cached descriptor is checked again because it may by now belong to another connection.
  if (t_last_socket >= 0 && Matches(t_last_socket, req)) return t_last_socket;
  t_last_socket = -1;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not whole numbers ("." gives end == d_name), as well as the
    // directory's own descriptor; "12" parses with end at the terminating null.
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    if (Matches(static_cast<int>(fd), req)) {
      t_last_socket = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return t_last_socket;
}

bool PeerClosed(int socket) {
  pollfd p{socket, POLLIN | POLLRDHUP, 0};
  // A timeout of 0 makes poll return at once; 0 means nothing is pending, so the peer counts as
  // present.
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  // MSG_PEEK leaves any byte it sees in the socket, and recv returning 0 marks an orderly end of
  // stream.
  char c;
  // Readable: either the next request's bytes (left in place) or the end of the stream.
  return recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace http
