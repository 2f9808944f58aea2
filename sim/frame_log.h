// The --log file of korvsim: one JSON object per line for every frame in and out.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "sim/sim_chip.h"

namespace korvsim {

class FrameLog {
  public:
    // Throws KorvError when the file cannot be opened.
    explicit FrameLog(const std::string& path);
    // {"t_ms":<ms since start>,"dir":"in"|"out"|"pin","cmd":"<name>","len":<n>,
    //  "baud":<line rate>,"hex":"<bytes>"}; "baud" only when the line rate is known.
    void write(const FrameEvent& event, std::int64_t t_us);

  private:
    std::ofstream _out;
};

std::string frame_log_line(const FrameEvent& event, std::int64_t t_us);

}  // namespace korvsim
