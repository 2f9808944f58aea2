// RedirectText, the log sink of LoomDesk: receives every line the system logs, from any
// thread, writes it to the daily log and hands it, classified, to the log view on the GUI
// thread. The notifications leave in the order the lines arrived.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <string_view>

namespace spdlog {
class logger;
}

namespace desk {

class RedirectText : public QObject {
    Q_OBJECT

  public:
    // `logger` is the program logger of the daily log; absent in tests that only watch the view.
    explicit RedirectText(std::shared_ptr<spdlog::logger> logger, QObject* parent = nullptr);

    // May be called from any thread. Normalises line feeds, drops blank texts, writes one
    // record to the daily log (setting the log up again when its directory has vanished; a
    // failure there still lets the text through) and emits the notification of its class.
    void write(std::string_view text);
    void flush() {}

  signals:
    void update_text_signal(const QString& text);
    void update_text_signal_info(const QString& text);
    void update_text_signal_warn(const QString& text);
    void update_text_signal_error(const QString& text);
    void update_text_signal_success(const QString& text);

  private:
    void write_record(const std::string& text);

    // Held from the file record to the emission, so that two threads' lines reach the file
    // and the view in the same order. Emitting only queues an event: no slot runs under it.
    std::mutex _mutex;
    std::shared_ptr<spdlog::logger> _logger;
};

}  // namespace desk
