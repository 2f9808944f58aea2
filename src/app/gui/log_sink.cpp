// The log sink.
#include "app/gui/log_sink.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "app/gui/log_classes.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"

namespace desk {

// Passes each log text through normalisation, then under one lock to the daily log and to the
// signal of its class. The lock also guards _logger, which write_record may replace, so that
// function must be called with it held.
RedirectText::RedirectText(std::shared_ptr<spdlog::logger> logger, QObject* parent)
    : QObject(parent), _logger(std::move(logger)) {}

void RedirectText::write_record(const std::string& text) {
    if (!_logger) {
        return;
    }
    try {
        std::error_code ec;
        if (!std::filesystem::exists(korv_utils::log_path(), ec)) {
            _logger = korv_utils::record_log(false);
        }
        // The text is an argument and not the format string, so braces in a log line are printed
        // as they are.
        _logger->info("{}", text);
    } catch (const std::exception&) {
        // The daily log is best effort; the view still gets the text.
    }
}

void RedirectText::write(std::string_view raw) {
    const auto text = normalise_log_text(raw);
    if (!text) {
        return;
    }
    const QString shown = QString::fromStdString(*text);
    // Normalising and converting touch only local data and stay outside the lock. The mutex is not
    // recursive, so a call made while it is held must not come back into write.
    std::lock_guard lock(_mutex);
    write_record(*text);
    switch (classify_log_text(*text)) {
        case LogClass::error:
            emit update_text_signal_error(shown);
            break;
        case LogClass::success:
            emit update_text_signal_success(shown);
            break;
        case LogClass::warning:
            emit update_text_signal_warn(shown);
            break;
        case LogClass::info:
            emit update_text_signal_info(shown);
            break;
        case LogClass::plain:
            emit update_text_signal(shown);
            break;
    }
}

}  // namespace desk
