// Private state of KorvImgLoader shared by its implementation files.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>

#include "rom/korv_img_loader.h"

struct KorvImgLoader::Detail {
    bool providers_installed = false;
    std::ifstream image;
    std::uint32_t seg_cnt = 0;
    // Written by the handshake, read by the sync sender before every burst.
    std::atomic<bool> sync_stop{true};
    std::thread sync_sender;
};
