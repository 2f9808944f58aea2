// The five chip classes of the loader driver, each deriving directly from BaseEflashLoader and
// overriding only the behaviour hooks in which its chips differ, and the factory that picks one.
#pragma once

#include <memory>
#include <string>

#include "loader/base_eflash_loader.h"

class KR310EflashLoader : public BaseEflashLoader {
  public:
    KR310EflashLoader(std::string chip_type, std::string chip_ver, LoaderRequest request,
                      ProgressCallback callback, LoaderEnv env = {});
};

class KR420EflashLoader : public BaseEflashLoader {
  public:
    KR420EflashLoader(std::string chip_type, std::string chip_ver, LoaderRequest request,
                      ProgressCallback callback, LoaderEnv env = {});
};

class KR420EEflashLoader : public BaseEflashLoader {
  public:
    KR420EEflashLoader(std::string chip_type, std::string chip_ver, LoaderRequest request,
                       ProgressCallback callback, LoaderEnv env = {});
    void get_new_bh_data(const std::string& bootheader_cfg, const std::string& out) override;
    int get_flash_pin_from_bootinfo(const std::string& chip_type,
                                    const std::string& bootinfo) override;
};

// Serves kr530, kr530mx and kr532rt: a second flash behind a bank switch.
class KR530EflashLoader : public BaseEflashLoader {
  public:
    KR530EflashLoader(std::string chip_type, std::string chip_ver, LoaderRequest request,
                      ProgressCallback callback, LoaderEnv env = {});
    RunResult run_flash_extra() override;
    FlashSplit get_flash1_and_flash2(const std::string& file, std::int64_t address) override;
    void get_new_bh_data(const std::string& bootheader_cfg, const std::string& out) override;
    int get_flash_pin_from_bootinfo(const std::string& chip_type,
                                    const std::string& bootinfo) override;
    bool set_clear_boot_status(bool handshake) override;
    void set_command_timeout() override;
};

// Every other chip type: the base behaviour throughout.
class OtherEflashLoader : public BaseEflashLoader {
  public:
    OtherEflashLoader(std::string chip_type, std::string chip_ver, LoaderRequest request,
                      ProgressCallback callback, LoaderEnv env = {});
};

// The driver class for the chip type: kr310, kr420, kr420e, the kr530 family, or the others.
std::unique_ptr<BaseEflashLoader> make_eflash_loader(const std::string& chip_type,
                                                     const std::string& chip_ver,
                                                     LoaderRequest request,
                                                     ProgressCallback callback, LoaderEnv env = {});
