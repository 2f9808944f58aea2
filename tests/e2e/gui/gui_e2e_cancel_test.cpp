// LoomDesk end to end against a paced korvsim: Cancel (Esc) during a 1 MiB download stops the
// run, the bar says it was cancelled and what is left on the chip, the chip hears nothing more,
// and the next download programs it; the speed beside the bar is the bytes over the time they
// took; an image dropped on the page becomes a row.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <chrono>

#include "app/gui/add_image_window.h"
#include "app/gui/download_page.h"
#include "app/gui/image_rows.h"
#include "desk_e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class DeskCancel : public DeskE2eTest {};

TEST_F(DeskCancel, EscStopsADownloadAndTheNextOneProgramsTheChip) {
    const auto frames = work_dir / "frames.jsonl";
    start_chip({"--chip", "kr530", "--baud-limit", "--log", frames.string()});
    const Bytes image = loomtest::pattern(1 << 20, 7);
    desk::MainWindow window(services(), sink);
    window.show();
    desk::PageDownload& page = *window.download_page();
    page.base().chip->setCurrentText("KR530/532");
    page.base().port->setCurrentText(QString::fromStdString(sim->port()));
    page.base().uart_rate->setText("2000000");
    page.add_image("APP", "0x10000", QString::fromStdString(write("app.bin", image)));
    const QProgressBar& bar = *page.base().progress;
    QPushButton& download = *page.base().download;

    download.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.value() >= 5; }, 120000)) << "the write began";
    ASSERT_LT(bar.value(), 90) << "too late to cancel";
    EXPECT_TRUE(page.base().cancel->isEnabled());
    const auto asked = Clock::now();
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.isEnabled(); }, 60000)) << "a hang";
    // A generous bound that catches a run going on to its end, not a speed figure.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
    QCoreApplication::processEvents();
    EXPECT_NE(bar.styleSheet().indexOf("orange"), -1);
    EXPECT_EQ(bar.format(), "Cancelled: flash 0x10000\u20130x10FFFF partly written");
    EXPECT_FALSE(page.base().cancel->isEnabled());
    const int heard = frame_count(frames);
    QTest::qWait(500);
    EXPECT_EQ(frame_count(frames), heard) << "the chip heard frames after the cancel";

    // The next download runs to its end; the speed beside the bar is its bytes over its time.
    std::optional<std::pair<int, Clock::time_point>> first, last;
    QObject::connect(&bar, &QProgressBar::valueChanged, [&](int value) {
        if (value > 0 && value < 100) {
            (first ? last : first) = std::pair(value, Clock::now());
        }
    });
    download.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.isEnabled(); }, 120000));
    QCoreApplication::processEvents();
    ASSERT_NE(bar.styleSheet().indexOf("green"), -1) << bar.format().toStdString();
    EXPECT_EQ(flash(0x10000, image.size()), image);
    ASSERT_TRUE(first && last);
    const double seconds = std::chrono::duration<double>(last->second - first->second).count();
    const double measured = (last->first - first->first) / 100.0 * image.size() / seconds;
    const QString speed = page.base().speed->text();
    const auto m = QRegularExpression("at ([0-9.]+) KiB/s").match(speed);
    ASSERT_TRUE(m.hasMatch()) << speed.toStdString();
    const double shown = m.captured(1).toDouble() * 1024;
    EXPECT_NEAR(shown, measured, measured * 0.10) << speed.toStdString();
}

TEST_F(DeskCancel, DroppedImageBecomesARow) {
    desk::MainWindow window(services(), sink);
    window.show();
    desk::PageDownload& page = *window.download_page();
    const auto file = write("firmware.bin", loomtest::pattern(256, 1));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &drop);
    desk::ChildWindow& child = *page.add_image_window();
    ASSERT_TRUE(child.isVisible());
    child.address_field()->setText("0x20000");
    child.confirm_button()->click();
    ASSERT_EQ(page.ui().rows->count(), 1);
    EXPECT_EQ(page.ui().rows->rows()[0].name, "firmware");
    EXPECT_EQ(page.ui().rows->rows()[0].path, file);
}

}  // namespace
