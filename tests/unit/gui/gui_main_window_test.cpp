// The main window on a laptop screen (1366 x 768): it fits, every page leaves the log at least
// eight whole lines and no half line at the top; the success bar's text is readable on its
// green; the Add Image window opens centred on the main window and shows its refusals inside;
// window place and tab come back after a restart; the keys act on the page shown; the port
// lists follow adapters plugged in and out, and a typed port survives.
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <cmath>
#include <map>

#include "app/gui/add_image_window.h"
#include "app/gui/download_page.h"
#include "app/gui/log_sink.h"
#include "app/gui/log_view.h"
#include "app/gui/main_window.h"
#include "app/gui/utils_page.h"
#include "gui_fixture.h"

namespace {

class MainWindowTest : public GuiTest {
  protected:
    desk::RedirectText sink{nullptr};
};

TEST_F(MainWindowTest, LaptopScreenFitsWithEightWholeLogLines) {
    desk::MainWindow window(services(768), sink);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    desk::LogView& log = *window.log_view();
    for (int i = 0; i < 40; ++i) {
        log.callbacklog(QString("line %1 of a long run, with a path /a/b/c/d/e/f/g/h").arg(i));
    }
    // A chip with encryption shows the download page at its tallest.
    window.download_page()->base().chip->setCurrentText("KR310/314");
    for (int tab = 0; tab < window.tabs()->count(); ++tab) {
        window.tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        SCOPED_TRACE(tab);
        EXPECT_LE(window.width(), 1366);
        EXPECT_LE(window.height(), 768 - 60) << "room for the desktop panel and the frame";
        EXPECT_LE(window.minimumSizeHint().height(), window.height());
        const int line = log.line_height();
        EXPECT_GE(log.viewport()->height() / line, 8) << log.viewport()->height();
        // The first line in view starts at the view's top edge: no half line.
        const int top = log.verticalScrollBar()->value();
        const QTextBlock first = log.cursorForPosition(QPoint(2, 1)).block();
        const QRectF rect = log.document()->documentLayout()->blockBoundingRect(first);
        EXPECT_GE(rect.top(), top);
        EXPECT_LT(rect.top() - top, line);
    }
}

// WCAG relative luminance and contrast.
double luminance(QColor c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

TEST_F(MainWindowTest, SuccessBarTextContrast) {
    auto s = services();
    desk::PageDownload page(s, "");
    page.resize(1000, 400);
    page.show();
    page.set_progress_value(100);
    page.set_progress_colour("green");
    page.set_progress_text("Success: download complete");
    const QImage image = page.base().progress->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    // The chunk is the commonest colour; the text the commonest one far from it.
    const QColor chunk = std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                             return a.second < b.second;
                         })->first;
    QColor text;
    int most = 0;
    for (const auto& [rgb, n] : counts) {
        const double l = luminance(QColor(rgb)), lc = luminance(chunk);
        if (std::abs(l - lc) > 0.2 && n > most) {
            most = n;
            text = QColor(rgb);
        }
    }
    ASSERT_GT(most, 0) << "no text on the bar";
    const double a = luminance(chunk) + 0.05, b = luminance(text) + 0.05;
    EXPECT_GE(std::max(a, b) / std::min(a, b), 4.5)
        << chunk.name().toStdString() << " " << text.name().toStdString();
}

TEST_F(MainWindowTest, AddImageWindowCentredWithItsRefusalsInside) {
    desk::MainWindow window(services(), sink);
    window.move(100, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    desk::PageDownload& page = *window.download_page();
    page.ui().add->click();
    desk::ChildWindow& child = *page.add_image_window();
    ASSERT_TRUE(child.isVisible());
    const QPoint offset = child.frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 40) << offset.x() << "," << offset.y();
    child.name_field()->setText("APP");
    child.address_field()->setText("0xZZ");
    child.file_field()->setText(QString::fromStdString(write_file("app.bin", "x")));
    child.confirm_button()->click();
    EXPECT_TRUE(child.isVisible());
    EXPECT_EQ(child.refusal_label()->text(),
              "0xZZ is an invalid hexadecimal value, add image failed");
    child.close();
}

TEST_F(MainWindowTest, PlaceAndTabComeBackAfterARestart) {
    QRect placed;
    {
        desk::MainWindow window(services(), sink);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(120, 90, 1100, 700);
        window.tabs()->setCurrentIndex(2);
        QCoreApplication::processEvents();
        placed = window.geometry();
        window.close();
    }
    desk::MainWindow again(services(), sink);
    EXPECT_EQ(again.geometry(), placed);
    EXPECT_EQ(again.tabs()->currentIndex(), 2);
}

TEST_F(MainWindowTest, KeysActOnThePageShownAndTipsReachTheStatusBar) {
    desk::MainWindow window(services(), sink);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.tabs()->setCurrentIndex(1);
    int refreshed = 0;
    QObject::connect(window.current_page()->base().refresh, &QPushButton::clicked,
                     [&] { ++refreshed; });
    QTest::keyClick(&window, Qt::Key_F5);
    EXPECT_EQ(refreshed, 1);
    // Ctrl+D on the utilities page with no image: the download is refused on that page's bar.
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(window.current_page()->base().progress->format(), "The image file does not exist.");
    QStatusTipEvent tip(window.current_page()->base().refresh->statusTip());
    QCoreApplication::sendEvent(&window, &tip);
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("F5"));
}

TEST_F(MainWindowTest, PortListsFollowAdaptersAndKeepTheTypedPort) {
    desk::MainWindow window(services(), sink);
    desk::PageBase& download = *window.download_page();
    desk::PageBase& utils = *window.utils_page();
    utils.base().port->setCurrentText("/tmp/pty-of-a-simulator");
    serial_ports = {"/dev/ttyFAKE0", "/dev/ttyUSB0"};
    ASSERT_TRUE(wait_for([&] { return download.base().port->findText("/dev/ttyUSB0") >= 0; }))
        << "a plugged adapter appears without Refresh";
    EXPECT_EQ(utils.base().port->currentText(), "/tmp/pty-of-a-simulator");
    EXPECT_GE(utils.base().port->findText("/dev/ttyUSB0"), 0);
    download.base().port->setCurrentText("/dev/ttyUSB0");
    serial_ports = {"/dev/ttyFAKE0"};
    ASSERT_TRUE(wait_for([&] { return download.base().port->findText("/dev/ttyUSB0") < 0; }));
    EXPECT_EQ(download.base().port->currentText(), "/dev/ttyUSB0") << "the choice stays";
    utils.base().refresh->click();
    EXPECT_EQ(utils.base().port->currentText(), "/tmp/pty-of-a-simulator");
    // Another interface has its own port; back on Uart the typed one returns.
    utils.base().interface->setCurrentText("JLink");
    EXPECT_EQ(utils.base().port->currentText(), "");
    utils.base().interface->setCurrentText("Uart");
    EXPECT_EQ(utils.base().port->currentText(), "/tmp/pty-of-a-simulator");
}

}  // namespace
