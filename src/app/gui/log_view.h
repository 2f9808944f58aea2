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
    // The view is never lower than `lines` lines of its font (with a horizontal scroll bar);
    // called once the style sheet has set the font.
    void keep_lines(int lines);
    // The height of one line of the log as the document lays it out.
    int line_height() const;

  public slots:
    void callbacklog(const QString& text);
    void callbacklog_info(const QString& text);
    void callbacklog_warn(const QString& text);
    void callbacklog_error(const QString& text);
    void callbacklog_success(const QString& text);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void append_coloured(const QString& text, const QColor& colour);
    // Shows whole lines only: the view's height is cut to whole lines (the rest stays an empty
    // band under them), so that the newest line at the bottom leaves no half line at the top.
    void fit_whole_lines();
};

}  // namespace desk
