// The log view of the main window: a read-only text view without line wrapping in which every
// logged line is appended in the colour of its class, the newest line kept in sight.
#pragma once

#include <QColor>
#include <QTextEdit>

namespace desk {

class RedirectText;

class LogView : public QTextEdit {
    Q_OBJECT

  public:
    explicit LogView(QWidget* parent = nullptr);

    // Connects the five notifications of the sink to the append handlers, queued, so that the
    // lines of every thread arrive on the GUI thread in the order they were emitted.
    void attach(RedirectText& sink);

  public slots:
    void callbacklog(const QString& text);
    void callbacklog_info(const QString& text);
    void callbacklog_warn(const QString& text);
    void callbacklog_error(const QString& text);
    void callbacklog_success(const QString& text);

  private:
    void append_coloured(const QString& text, const QColor& colour);
};

}  // namespace desk
