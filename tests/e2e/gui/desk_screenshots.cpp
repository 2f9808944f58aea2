// desk_screenshots: LoomDesk's start-up under a real display (Xvfb), driven as a user would
// drive its pages, with PNGs of the main window. Run by scripts/screenshots, not by CTest.
//
//   desk_screenshots PORT OTP_PORT CONFIG_INI OUT_PREFIX
// PORT is a kr530, OTP_PORT a kr530mx. Writes OUT_PREFIX-idle.png, -downloading.png, -done.png,
// -cancelled.png (a second download cancelled half-way) and, with a chip that offers encryption,
// -encrypt.png (the download page); -utils-idle.png and -utils-done.png (JEDEC ID and a status
// register read); -otp-idle.png, -otp-confirm.png (the question before the lock, over the window),
// -otp-done.png (the region programmed and locked) and -otp-failed.png (a rewrite of the locked
// region refused). Exit status 0 when every operation ended as intended.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iostream>

#include "app/gui/desk_startup.h"
#include "app/gui/download_page.h"
#include "app/gui/main_window.h"
#include "app/gui/otp_page.h"
#include "app/gui/program_group.h"
#include "app/gui/utils_page.h"
#include "core/korv_paths.h"

namespace {

bool shoot(desk::MainWindow& window, const QString& path) {
    QTest::qWait(300);  // let the last notifications paint
    const bool saved = window.grab().save(path, "PNG");
    // Standard error: standard output belongs to the log view during the session.
    std::cerr << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
    return saved;
}

// Clicks and waits for the task to give the button back; true when the bar ended in `colour`.
bool run(const desk::PageBase& page, QPushButton* button, const char* colour = "green") {
    button->click();
    const bool back = QTest::qWaitFor([&] { return button->isEnabled(); }, 120000);
    return back && page.base().progress->styleSheet().contains(colour);
}

// The question that is about to open: shot together with the window under it (the dialog is a
// window of its own, so the picture is cut from the screen), then answered Yes.
void shoot_and_answer_yes(desk::MainWindow& window, const QString& path) {
    QTimer::singleShot(500, &window, [&window, path] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            std::cerr << "no question to answer" << std::endl;
            return;
        }
        QTest::qWait(300);
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        const bool saved = screen.copy(window.frameGeometry()).save(path, "PNG");
        std::cerr << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
        box->button(QMessageBox::Yes)->click();
    });
}

bool download_page(desk::MainWindow& window, const QString& port, const QString& ini,
                   const QString& out) {
    desk::PageDownload& page = *window.download_page();
    page.base().chip->setCurrentText("KR530/532");
    page.base().port->setCurrentText(port);
    page.choose_config_file(ini);
    bool ok = shoot(window, out + "-idle.png");
    const QProgressBar& bar = *page.base().progress;
    page.base().download->click();
    ok &= QTest::qWaitFor([&] { return bar.value() >= 30 && bar.value() < 90; }, 120000);
    ok &= shoot(window, out + "-downloading.png");
    ok &= QTest::qWaitFor([&] { return page.base().download->isEnabled(); }, 120000);
    ok &= shoot(window, out + "-done.png");
    ok &= bar.styleSheet().contains("green");
    // Once more, cancelled half-way: the bar says what is left on the chip.
    page.base().download->click();
    ok &= QTest::qWaitFor([&] { return bar.value() >= 30 && bar.value() < 90; }, 120000);
    page.base().cancel->click();
    ok &= QTest::qWaitFor([&] { return page.base().download->isEnabled(); }, 120000);
    ok &= shoot(window, out + "-cancelled.png");
    ok &= bar.styleSheet().contains("orange");
    // A chip with encryption shows the "Encrypt Options" group as well.
    page.base().chip->setCurrentText("KR310/314");
    ok &= shoot(window, out + "-encrypt.png");
    page.base().chip->setCurrentText("KR530/532");
    return ok;
}

bool utils_page(desk::MainWindow& window, const QString& port, const QString& out) {
    desk::PageFlashUtils& page = *window.utils_page();
    window.tabs()->setCurrentWidget(&page);
    page.base().chip->setCurrentText("KR530/532");
    page.base().port->setCurrentText(port);
    page.ui().start_addr->setText("0x0");
    page.ui().end_addr->setText("0xffff");
    page.ui().command->setText("05");
    page.ui().length->setText("1");
    bool ok = shoot(window, out + "-utils-idle.png");
    ok &= run(page, page.ui().read_id);
    ok &= run(page, page.ui().read_register);
    ok &= shoot(window, out + "-utils-done.png");
    return ok;
}

bool otp_page(desk::MainWindow& window, const QString& port, const QString& image,
              const QString& out) {
    desk::PageFlashOtp& page = *window.otp_page();
    window.tabs()->setCurrentWidget(&page);
    page.base().chip->setCurrentText("KR530MX");
    page.base().port->setCurrentText(port);
    page.ui().by_index->click();
    page.ui().program->index()->setCurrentText("1");
    page.ui().program->lock()->setChecked(true);
    page.ui().program->path()->setText(image);
    bool ok = shoot(window, out + "-otp-idle.png");
    shoot_and_answer_yes(window, out + "-otp-confirm.png");
    ok &= run(page, page.base().download);
    ok &= shoot(window, out + "-otp-done.png");
    // The region is locked now: writing it again is refused.
    page.ui().program->lock()->setChecked(false);
    ok &= run(page, page.base().download, "red");
    ok &= shoot(window, out + "-otp-failed.png");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: desk_screenshots PORT OTP_PORT CONFIG_INI OUT_PREFIX" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    const QString port = argv[1];
    const QString otp_port = argv[2];
    const QString ini = argv[3];
    const QString out = argv[4];
    desk::DeskSession session(app);
    desk::MainWindow& window = session.window();
    window.show();
    bool ok = QTest::qWaitForWindowExposed(&window);
    ok &= download_page(window, port, ini, out);
    ok &= utils_page(window, port, out);
    // A calibration record of 256 bytes for OTP region 1, in the application directory.
    const auto image = korv_utils::app_path() / "otp_calibration.bin";
    std::ofstream(image, std::ios::binary) << std::string(256, '\x5a');
    ok &= otp_page(window, otp_port, QString::fromStdString(image.string()), out);
    return ok ? 0 : 1;
}
