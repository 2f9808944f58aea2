// desk_screenshots: LoomDesk's start-up under a real display (Xvfb), driven as a user would
// drive the download page, with a PNG of the main window idle, during a download and after it.
// Run by scripts/screenshots, not by CTest.
//
//   desk_screenshots PORT CONFIG_INI OUT_PREFIX
// writes OUT_PREFIX-idle.png, OUT_PREFIX-downloading.png, OUT_PREFIX-done.png and, with a chip
// that offers encryption, OUT_PREFIX-encrypt.png; exit status 0 when the download ended green.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <iostream>

#include "app/gui/desk_startup.h"
#include "app/gui/download_page.h"
#include "app/gui/main_window.h"

namespace {

bool shoot(desk::MainWindow& window, const QString& path) {
    QTest::qWait(300);  // let the last notifications paint
    const bool saved = window.grab().save(path, "PNG");
    // Standard error: standard output belongs to the log view during the session.
    std::cerr << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: desk_screenshots PORT CONFIG_INI OUT_PREFIX" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    const QString port = argv[1];
    const QString ini = argv[2];
    const QString out = argv[3];
    desk::DeskSession session(app);
    desk::MainWindow& window = session.window();
    window.show();
    desk::PageDownload& page = *window.download_page();
    page.base().chip->setCurrentText("KR530/532");
    page.base().port->setCurrentText(port);
    page.choose_config_file(ini);
    bool ok = QTest::qWaitForWindowExposed(&window);
    ok &= shoot(window, out + "-idle.png");
    const QProgressBar& bar = *page.base().progress;
    page.base().download->click();
    ok &= QTest::qWaitFor([&] { return bar.value() >= 30 && bar.value() < 90; }, 120000);
    ok &= shoot(window, out + "-downloading.png");
    ok &= QTest::qWaitFor([&] { return page.base().download->isEnabled(); }, 120000);
    ok &= shoot(window, out + "-done.png");
    ok &= bar.styleSheet().contains("green");
    // A chip with encryption shows the "Encrypt Options" group as well.
    page.base().chip->setCurrentText("KR310/314");
    ok &= shoot(window, out + "-encrypt.png");
    return ok ? 0 : 1;
}
