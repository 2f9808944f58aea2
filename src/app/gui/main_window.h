// MainWindow: menus and actions, the three page tabs, the log view in the bottom dock and the
// one serial console the pages share.
#pragma once

#include <QMainWindow>
#include <memory>

#include "app/gui/probe_lists.h"

class CliInfUart;
class QTabWidget;

namespace desk {

class LogView;
class PageBase;
class PageDownload;
class PageFlashOtp;
class PageFlashUtils;
class RedirectText;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `services` holds the display profile and the probe lists filled at start-up; the window
    // adds the console and the log view's clearing. `sink` is connected to the log view.
    MainWindow(DeskServices services, RedirectText& sink, QWidget* parent = nullptr);
    ~MainWindow() override;

    LogView* log_view() const { return _log; }
    PageDownload* download_page() const { return _download; }
    PageFlashUtils* utils_page() const { return _utils; }
    PageFlashOtp* otp_page() const { return _otp; }  // nullptr in the branded edition
    QTabWidget* tabs() const { return _tabs; }
    // The window style sheet of the display profile.
    QString window_sheet() const;
    QString log_sheet() const;

    // The page of the tab shown.
    PageBase* current_page() const;

  public slots:
    void open_tool_folder();
    void show_about();
    void open_user_guide();
    // Lists the serial ports again; every page's list follows a change.
    void follow_serial_ports();

  protected:
    // Keeps the window's place and its tab for the next session.
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus(QWidget* central);
    void build_shortcuts();
    void restore_state();
    void build_log_dock();

    std::unique_ptr<CliInfUart> _console;
    DeskServices _services;
    LogView* _log = nullptr;
    QTabWidget* _tabs = nullptr;
    PageDownload* _download = nullptr;
    PageFlashUtils* _utils = nullptr;
    PageFlashOtp* _otp = nullptr;
};

}  // namespace desk
