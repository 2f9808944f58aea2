// The value every run step returns, and the progress callback the driver reports through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// (result, content): result is false only for Content::Failed; Content::Continue means the next
// step follows, Over that the run ended early with success (a build-only run), Done that it
// ended with success.
struct RunResult {
    enum class Content { Continue, Over, Done, Failed };

    bool result = false;
    Content content = Content::Failed;

    static RunResult next() { return {true, Content::Continue}; }
    static RunResult over() { return {true, Content::Over}; }
    static RunResult done() { return {true, Content::Done}; }
    static RunResult fail() { return {false, Content::Failed}; }

    bool is_continue() const { return result && content == Content::Continue; }
};

// Progress callback: (current, total, state tag, colour). The colour is empty except for the
// one "running" call at the end of step 3, which passes "blue". Tags and the order of calls:
//   "running"  (0, 100, "blue")   the chip is connected (end of step 3)
//   "program1" (bytes written before this file, bytes of all files)   step 6, before each file
//   "program2" (bytes of this file, bytes of all files)               right after "program1"
//   "APP_WR"   (stream bytes sent, stream length)  after each data chunk of streams > 200 bytes;
//              also (1, 1) after the efuse write of step 7
//   "APP_VR"   (bytes read or checked, total)      flash reads and digest reads
//   "program"  (files done, number of files)        step 6, after each file
// The boot ROM client reports "img_load_main_process" through the same callback while it loads
// the flash loader. The callback runs on the thread that runs the driver; it must not call back
// into the driver.
using ProgressCallback = std::function<void(std::int64_t current, std::int64_t total,
                                            const std::string& tag, const std::string& colour)>;
