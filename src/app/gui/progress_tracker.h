// program_callback's arithmetic: turns the flash writer's per-image progress into one
// percentage across all images of a download.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace desk {

// "program1" records (bytes of the images before the current one, bytes of all images),
// "program2" (bytes of the current image, bytes of all images), and "APP_WR" (written, to
// write) yields floor((written / to_write * current + before) * 100 / total). Other tags yield
// nothing. The recorded values start at current 1, before 0, total 1 and are kept from one run
// to the next. Called on the worker thread; safe from any thread.
class ProgressTracker {
  public:
    std::optional<int> on_progress(std::int64_t current, std::int64_t total,
                                   const std::string& tag);

  private:
    std::mutex _mutex;
    std::int64_t _image_bytes = 1;
    std::int64_t _bytes_before = 0;
    std::int64_t _total_bytes = 1;
};

}  // namespace desk
