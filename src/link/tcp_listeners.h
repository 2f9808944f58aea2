// Who listens on a local TCP port, as Linux shows it under /proc: the listening socket's inode
// (net/tcp, net/tcp6) and whether a process holds that socket among its descriptors. The
// OpenOCD link uses it to talk only to the server it started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

// The inode of the socket listening on TCP `port` (any local address, IPv4 or IPv6); nothing
// when no socket listens there.
std::optional<unsigned long> listening_socket_inode(std::uint16_t port,
                                                    const std::filesystem::path& proc = "/proc");

// True when process `pid` has the socket `inode` open.
bool process_holds_socket(pid_t pid, unsigned long inode,
                          const std::filesystem::path& proc = "/proc");

// A loopback TCP port nothing is bound to right now, as the system picks one for a new socket.
// Throws KorvError when no socket can be made.
std::uint16_t free_loopback_port();
