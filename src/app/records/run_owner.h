// Who owns a "running" row: this machine, by its machine id, and this process, by its id and its
// start time. Host names repeat across stations cloned from one image and process ids are reused,
// so neither alone tells whether the program that wrote a row is still at work.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The host's machine id: /etc/machine-id, else /var/lib/dbus/machine-id, else "host:" and the
// host name (a host without either file is told apart by its name only).
std::string machine_id();

// The host name ("" when the system has none).
std::string host_name();

// Whether the process that wrote a row still runs: process `pid`, started at `start` when the
// row knows it. A process that exists but cannot be looked at counts as running.
bool run_owner_alive(long long pid, std::optional<long long> start);
