// Byte strings as every layer passes them: chip frames, image data, keys, digests.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
