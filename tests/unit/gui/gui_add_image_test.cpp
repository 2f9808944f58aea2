// The Add Image window: its checks on typed rows, the row address, and the window staying open
// on a refusal.
#include <QLineEdit>
#include <QPushButton>

#include "app/gui/add_image_window.h"
#include "app/gui/download_page.h"
#include "app/gui/image_input.h"
#include "app/gui/image_rows.h"
#include "gui_fixture.h"

namespace {

struct AddressCase {
    const char* typed;
    const char* row;
};

class RowAddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RowAddressTable, EveryHexPrefixRemovedThenOneAdded) {
    EXPECT_EQ(desk::row_address(GetParam().typed), GetParam().row);
}

// Upper and lower case prefixes are removed alike, also when mixed: "0x0X3000" loses both and
// becomes "3000", then gets a single "0x". A bare "2000" gets the prefix too.
INSTANTIATE_TEST_SUITE_P(Cases, RowAddressTable,
                         ::testing::Values(AddressCase{"0X1000", "0x1000"},
                                           AddressCase{"0x0x10", "0x10"},
                                           AddressCase{"2000", "0x2000"},
                                           AddressCase{"0x0X3000", "0x3000"}));

// The fixture's own SetUp runs first, and only then is the image file written.
class AddImageTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        image = write_file("app.bin", "image");
    }
    std::string image;
};

struct InputCase {
    const char* name;
    const char* address;
    bool file_exists;
    // When set, the whole message must match, not just a part of it.
    const char* refusal;  // nullptr: accepted
};

// The fixture already derives from the gtest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class ImageInputTable : public AddImageTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ImageInputTable, FirstRefusalOrAccepted) {
    const auto& c = GetParam();
    const auto refusal =
        desk::check_image_input(c.name, c.address, c.file_exists ? image : image + ".missing");
    if (c.refusal == nullptr) {
        EXPECT_FALSE(refusal) << *refusal;
    } else {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, c.refusal);
    }
}

// The name limit is checked on both sides: 10 characters pass and 11 are refused. Repeated
// prefixes are allowed because they are removed later. The bare word "partition" is accepted as an
// address although it is not hexadecimal, while "@partition" is refused here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageInputTable,
    ::testing::Values(
        InputCase{"abcdefghij", "0x1000", true, nullptr},
        InputCase{"abcdefghijk", "0x1000", true,
                  "The length of image name must less than 10, add image failed"},
        InputCase{"fw", "0X1000", true, nullptr}, InputCase{"fw", "0x0x10", true, nullptr},
        InputCase{"fw", "partition", true, nullptr},
        InputCase{"fw", "0x1g00", true, "0x1g00 is an invalid hexadecimal value, add image failed"},
        InputCase{"fw", "@partition", true,
                  "@partition is an invalid hexadecimal value, add image failed"},
        InputCase{"fw", "0x1000", false, "Image file does not exist, adding image failed"}));

TEST_F(AddImageTest, ConfirmedRowsReachThePageRefusalsKeepTheWindowOpen) {
    auto s = services();
    desk::PageDownload page(s, "");
    desk::ChildWindow& window = *page.add_image_window();
    // Fills the real fields and clicks the real button, so the signals between window and page are
    // tested too. The window is shown first because an accepted row hides it.
    auto type = [&](const QString& name, const QString& address) {
        window.show();
        window.name_field()->setText(name);
        window.address_field()->setText(address);
        window.file_field()->setText(QString::fromStdString(image));
        window.confirm_button()->click();
    };

    type("abcdefghijk", "0x1000");  // 11 characters
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(logged("The length of image name must less than 10, add image failed"));
    // The refusal came from the window, so the page never received the row.
    EXPECT_EQ(page.ui().rows->count(), 0);

    type("abcdefghij", "0X1000");  // 10 characters
    EXPECT_FALSE(window.isVisible());
    // The fields are emptied after a confirmed row, ready for the next one.
    EXPECT_TRUE(window.name_field()->text().isEmpty());

    // The window's own checks know nothing of the rows present, so the repeated name passes them.
    // The page then refuses it and keeps the first row, whose address stays 0x1000 and does not
    // become 0x10.
    type("abcdefghij", "0x0x10");  // the same name again: refused by the page, window closes
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(logged("Error: The image name can not be the same"));
    const std::vector<desk::ImageRow> rows = {{"abcdefghij", image, "0x1000"}};
    EXPECT_EQ(page.ui().rows->rows(), rows);

    window.show();
    window.confirm_button()->click();  // all fields empty
    EXPECT_TRUE(window.isVisible());
    // An empty form is refused without closing, and the hint appears in the field itself.
    EXPECT_EQ(window.name_field()->placeholderText(), "Required");
}

}  // namespace
