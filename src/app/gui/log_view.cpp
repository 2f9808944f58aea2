// The log view.
#include "app/gui/log_view.h"

#include <QTextCursor>

#include "app/gui/gui_thread.h"
#include "app/gui/log_sink.h"

namespace desk {

LogView::LogView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QTextEdit::NoWrap);
}

void LogView::attach(RedirectText& sink) {
    connect(&sink, &RedirectText::update_text_signal, this, &LogView::callbacklog,
            Qt::QueuedConnection);
    connect(&sink, &RedirectText::update_text_signal_info, this, &LogView::callbacklog_info,
            Qt::QueuedConnection);
    connect(&sink, &RedirectText::update_text_signal_warn, this, &LogView::callbacklog_warn,
            Qt::QueuedConnection);
    connect(&sink, &RedirectText::update_text_signal_error, this, &LogView::callbacklog_error,
            Qt::QueuedConnection);
    connect(&sink, &RedirectText::update_text_signal_success, this, &LogView::callbacklog_success,
            Qt::QueuedConnection);
}

void LogView::callbacklog(const QString& text) {
    append_coloured(text, Qt::black);
}
void LogView::callbacklog_info(const QString& text) {
    append_coloured(text, Qt::blue);
}
void LogView::callbacklog_warn(const QString& text) {
    append_coloured(text, QColor("orange"));
}
void LogView::callbacklog_error(const QString& text) {
    append_coloured(text, Qt::red);
}
void LogView::callbacklog_success(const QString& text) {
    append_coloured(text, QColor("green"));
}

void LogView::append_coloured(const QString& text, const QColor& colour) {
    require_gui_thread();
    setTextColor(colour);
    append(text);
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfLine);
    setTextCursor(cursor);
}

}  // namespace desk
