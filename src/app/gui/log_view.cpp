// The log view.
#include "app/gui/log_view.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "app/gui/gui_thread.h"
#include "app/gui/log_sink.h"

namespace desk {

// Each of the sink's five signals ends in a callback slot that picks a colour and hands the text
// to append_coloured, which adds the line and moves the view to it. Appending, resizing and
// keep_lines all finish in fit_whole_lines, which measures one line with line_height and turns the
// leftover pixels into a bottom margin. Appending requires the GUI thread, which the queued
// connections made by attach provide for.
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

// Polishing first applies the style sheet's font, which the line height depends on. With 8 lines
// of 15 pixels, a margin of 4, a frame of 1 and a scroll bar of 14, the minimum is 120 + 8 + 2 +
// 14 = 144.
void LogView::keep_lines(int lines) {
    ensurePolished();
    const int scroll_bar = horizontalScrollBar()->sizeHint().height();
    const int margin = static_cast<int>(document()->documentMargin());
    setMinimumHeight(lines * line_height() + 2 * margin + 2 * frameWidth() + scroll_bar);
    fit_whole_lines();
}

int LogView::line_height() const {
    const QTextBlock first = document()->firstBlock();
    const int laid_out =
        static_cast<int>(document()->documentLayout()->blockBoundingRect(first).height());
    // An empty log has no text to measure, so the font's spacing stands in; a height of zero must
    // not get out, as fit_whole_lines divides by it.
    return first.text().isEmpty() || laid_out <= 0 ? fontMetrics().lineSpacing() : laid_out;
}

void LogView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fit_whole_lines();
}

void LogView::fit_whole_lines() {
    const int line = line_height();
    const int margin = static_cast<int>(document()->documentMargin());
    int height = contentsRect().height();
    if (horizontalScrollBar()->isVisible()) {
        height -= horizontalScrollBar()->height();
    }
    // With a height of 130, a margin of 4 and lines of 15 pixels, 126 % 15 leaves a band of 6.
    const int rest = height > margin ? (height - margin) % line : 0;
    if (viewportMargins().bottom() != rest) {
        setViewportMargins(0, 0, 0, rest);
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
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
    // The start of the line keeps a long unwrapped line from scrolling the view to its right end.
    cursor.movePosition(QTextCursor::StartOfLine);
    setTextCursor(cursor);
    fit_whole_lines();
}

}  // namespace desk
