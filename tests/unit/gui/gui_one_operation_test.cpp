// One operation at a time across the pages: while the "Flash Utils" page writes an image, any
// other operation is refused on its page, and starts once the write has ended.
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/download_page.h"
#include "app/gui/otp_page.h"
#include "app/gui/program_group.h"
#include "app/gui/utils_page.h"
#include "gui_fixture.h"

namespace {

class OneOperationTest : public GuiTest {
  protected:
    desk::DeskServices svc = services();
    desk::PageFlashUtils utils{svc};
    desk::PageFlashOtp otp{svc};
    desk::PageDownload download{svc, ""};
};

constexpr const char* kRefusal =
    "Error: another operation is running on the Flash Utils page; wait for it to end";
// The bar says the same as one sentence.
constexpr const char* kBarRefusal =
    "Another operation is running on the Flash Utils page; wait for it to end.";

// A click on `button` of `page` is refused: the page shows why, keeps its button usable and
// starts nothing.
void expect_refused(desk::PageBase& page, QPushButton& button) {
    page.reset_progress();
    button.click();
    EXPECT_EQ(page.base().progress->format(), kBarRefusal);
    EXPECT_FALSE(button.isChecked());
    EXPECT_TRUE(button.isEnabled());
}

TEST_F(OneOperationTest, OtherPagesWaitForTheRunningOperation) {
    for (desk::PageBase* page : std::initializer_list<desk::PageBase*>{&utils, &otp, &download}) {
        page->base().port->setCurrentText("/dev/ttyGONE");
    }
    const QString image = QString::fromStdString(write_file("app.bin", "firmware"));
    for (const desk::ProgramGroup* program : {utils.ui().program, otp.ui().program}) {
        program->addr()->setText("0x0");
        program->path()->setText(image);
    }
    // No event loop runs between the clicks: the write cannot have ended yet.
    utils.base().download->click();
    EXPECT_EQ(svc.operations.holder(), "Flash Utils");
    expect_refused(otp, *otp.base().download);
    expect_refused(otp, *otp.ui().read1);
    expect_refused(download, *download.base().download);
    // On its own page the running operation's inputs and buttons are locked instead.
    EXPECT_FALSE(utils.ui().read_id->isEnabled());
    EXPECT_TRUE(logged(kRefusal)) << log();

    ASSERT_TRUE(wait_for([&] { return svc.operations.holder().isEmpty(); }, 30000)) << log();
    otp.base().download->click();
    EXPECT_EQ(svc.operations.holder(), "Flash Otp");
    EXPECT_FALSE(otp.base().download->isEnabled());
    EXPECT_NE(otp.base().progress->format(), kBarRefusal);
    ASSERT_TRUE(wait_for([&] { return svc.operations.holder().isEmpty(); }, 30000)) << log();
}

}  // namespace
