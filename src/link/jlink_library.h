// The J-Link library loaded at run time: first from "utils/jlink" below the program folder,
// then from the system's library search path, so that a probe vendor's installation works
// without copying, and a copy in utils/jlink wins over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "link/jlink_access.h"

// File name of the J-Link library on this system ("libjlinkarm.so" on Linux).
const char* jlink_library_name();

// Opens the library. Throws KorvError naming the library and the places searched when it is
// found nowhere, or when it lacks a call the link needs.
std::unique_ptr<JLinkAccess> open_jlink_library(const std::filesystem::path& utils_dir);

// Serial numbers of the probes the library lists (USB); empty when it cannot be loaded.
std::vector<std::uint32_t> jlink_probe_serials(const std::filesystem::path& utils_dir);
