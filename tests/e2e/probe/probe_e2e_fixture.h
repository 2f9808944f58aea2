// LoomLine runs over a debug probe: the J-Link and CK-Link stand-ins installed where a user
// puts the vendors' libraries (utils/jlink, utils/cklink of the application directory), the
// stand-in J-Link Commander first on PATH, and korvsim's debug socket in the environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loom_harness.h"

// The one probe each stand-in offers.
inline const char* kJLinkSerial = "600000001";
inline const char* kProgrammerId = "PRB001";

class LoomLineProbeE2E : public loomtest::LoomTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs LoomLine with "--interface <interface> --port <probe> --chipname <chip>" in front;
    // the probe is the stand-in's serial number (jlink) or programmer ID (cklink).
    loomtest::LoomLineResult on_probe(const std::string& interface, const std::string& chip,
                                      std::vector<std::string> args);
    // The same started in the background (see LoomHarness::start_loomline).
    std::unique_ptr<BackgroundProcess> start_on_probe(const std::string& interface,
                                                      const std::string& chip,
                                                      std::vector<std::string> args);

  private:
    std::string _saved_path;
    std::vector<std::string> probe_words(const std::string& interface, const std::string& chip,
                                         std::vector<std::string> args) const;
};
