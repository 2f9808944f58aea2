// Test fixture: a loader driver on a scripted link and a fake clock, with the log captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/korv_utils.h"
#include "fake_chip_link.h"
#include "loader/kr_eflash_loaders.h"

class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        korv_utils::set_output_hook([this](std::string_view line) {
            // Drop the "[HH:MM:SS.mmm] - " stamp.
            std::string s(line);
            auto at = s.find(" - ");
            log.push_back(at == std::string::npos ? s : s.substr(at + 3));
        });
        korv_utils::clear_global();
        driver = make("kr310");
    }
    void TearDown() override { korv_utils::set_output_hook({}); }

    // A driver of the chip type, on the scripted link unless `attached` is false.
    std::unique_ptr<BaseEflashLoader> make(const std::string& chip_type, LoaderRequest request = {},
                                           bool attached = true) {
        LoaderEnv env;
        env.clock = &clock;
        auto d = make_eflash_loader(chip_type, "a0", std::move(request), record(), env);
        if (!attached) {
            return d;
        }
        d->session().attach(make_attached_loader_link(link), {});
        d->session().set_retry_limit(2);
        d->session().handshake_done();
        d->settings().tx_size = 4104;
        d->settings().erase_time_out = 2000;
        d->flash().set_flash_size(4 * 1024 * 1024);
        return d;
    }

    // The progress callback that records into `progress`.
    ProgressCallback record() {
        return [this](std::int64_t c, std::int64_t t, const std::string& tag, const std::string&) {
            progress.push_back({c, t, tag});
        };
    }

    int count(const std::string& line) const {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    bool logged(const std::string& line) const { return count(line) > 0; }

    struct Progress {
        std::int64_t current, total;
        std::string tag;
    };

    FakeClock clock;
    FakeChipLink link{clock};
    std::vector<std::string> log;
    std::vector<Progress> progress;
    std::unique_ptr<BaseEflashLoader> driver;
};
