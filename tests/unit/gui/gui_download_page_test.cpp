// The download page: image rows resolved as a download resolves them (wildcards, "@partition"),
// Save Config, the encryption group per chip, cfg1.toml across a restart, and bad input that
// leaves the page usable, files dropped on the page.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <QMimeData>
#include <QUrl>

#include "app/gui/add_image_window.h"
#include "app/gui/download_page.h"
#include "app/gui/image_rows.h"
#include "gui_fixture.h"

namespace {

// One partition table entry: the name padded to 9 bytes, slot 0/1 addresses, slot 0/1 sizes.
std::string partition_entry(const std::string& name, std::uint32_t addr, std::uint32_t size) {
    std::string entry = name;
    // Fills a short name with zero bytes; a name longer than 9 would be cut.
    entry.resize(9, '\0');
    for (std::uint32_t v : {addr, addr, size, size}) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 0x2000 becomes 00 20 00 00. Four values of 4 bytes after the
            // 9-byte name make 25 bytes per entry, and both slots get the same address and size.
            entry += static_cast<char>(v >> (8 * i));
        }
    }
    return entry;
}

// Pages are built on demand over one set of services. A test can therefore write cfg1.toml or
// image files before the page exists, and can build a second page to stand for a restart.
class DownloadPageTest : public GuiTest {
  protected:
    std::unique_ptr<desk::PageDownload> make_page() {
        return std::make_unique<desk::PageDownload>(svc, "");
    }
    // Set when the fixture is constructed, before SetUp runs, and destroyed after the test body,
    // so it outlives the pages made there.
    desk::DeskServices svc = services();
};

// One configuration file with its images. A null app_path means that no run configuration may come
// out; a null message means that no log line is checked.
struct RowCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under dir
    const char* sections;                                    // after [cfg]
    const char* message;                                     // logged line expected
    const char* app_path;  // resolved path of APP (nullptr: resolution fails)
    const char* app_addr;
};

class RowResolution : public DownloadPageTest, public ::testing::WithParamInterface<RowCase> {};

// Goes the way a user does: the files are in place, the ini is chosen, then the run configuration
// is requested. Both the result and the logged reason are checked, and the whole log is printed
// when a check fails.
TEST_P(RowResolution, AsTheDownloadResolvesThem) {
    const auto& c = GetParam();
    for (const auto& [name, data] : c.files) {
        write_file(name, data);
    }
    const auto ini = write_file("flash_prog.ini", std::string("[cfg]\nerase = 1\n\n") + c.sections);
    auto page = make_page();
    page->choose_config_file(QString::fromStdString(ini));
    const auto config = page->get_value();
    EXPECT_EQ(config.has_value(), c.app_path != nullptr) << log();
    if (c.message != nullptr) {
        EXPECT_TRUE(logged(c.message)) << log();
    }
    // EXPECT does not end the test, so without this condition a wrong result above would lead to
    // reading an empty optional or a null path.
    if (config && c.app_path != nullptr) {
        // APP is the last section in each case that succeeds, also when the partition row comes
        // before it.
        const auto& app = config->files.back();
        EXPECT_EQ(app.name, "APP");
        // The ini has a relative path, perhaps with a wildcard; the result must be the full path
        // of the file that was found.
        EXPECT_EQ(app.path, (dir / c.app_path).string());
        EXPECT_EQ(app.addr, c.app_addr);
    }
}

// Two marker bytes and two entries of 25 bytes, 52 in all. The APP slot starts at 0x10000 and
// holds 0x20 = 32 bytes.
const std::string kTable =
    "PT" + partition_entry("BOOT", 0x2000, 0x1000) + partition_entry("APP", 0x10000, 0x20);

// A wildcard must match exactly one file, and the dot in "app.bin" matches only a dot, so
// "app_bin" is not found. The rows are resolved in order: "@partition" works only after the
// partition row has been read. An image of 33 bytes is one byte too large for the 32-byte slot.
// The case names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowResolution,
    ::testing::Values(RowCase{"two_matches",
                              {{"fw/app_v1.bin", "1"}, {"fw/app_v2.bin", "2"}},
                              "[APP]\nfiledir = fw/app_*.bin\naddress = 0x1000\n",
                              "Error: Multiple files were matched for APP",
                              nullptr,
                              nullptr},
                      RowCase{"one_match",
                              {{"fw/app_v1.bin", "1"}},
                              "[APP]\nfiledir = fw/app_*.bin\naddress = 0x1000\n",
                              nullptr,
                              "fw/app_v1.bin",
                              "0x1000"},
                      RowCase{"dot_is_no_wildcard",
                              {{"fw/app_bin", "1"}},
                              "[APP]\nfiledir = fw/app.bin\naddress = 0x1000\n",
                              "Error: Image file matched APP is non existent",
                              nullptr,
                              nullptr},
                      RowCase{"partition_after_its_user",
                              {{"pt.bin", kTable}, {"app.bin", "1"}},
                              "[APP]\nfiledir = app.bin\naddress = @partition\n\n"
                              "[partition]\nfiledir = pt.bin\naddress = 0xE000\n",
                              "Error: @partition is an invalid hexadecimal value",
                              nullptr,
                              nullptr},
                      RowCase{"partition_first",
                              {{"pt.bin", kTable}, {"app.bin", "1"}},
                              "[partition]\nfiledir = pt.bin\naddress = 0xE000\n\n"
                              "[APP]\nfiledir = app.bin\naddress = @partition\n",
                              "Size = 32",
                              "app.bin",
                              "0x10000"},
                      RowCase{"larger_than_its_slot",
                              {{"pt.bin", kTable}, {"app.bin", std::string(33, 'x')}},
                              "[partition]\nfiledir = pt.bin\naddress = 0xE000\n\n"
                              "[APP]\nfiledir = app.bin\naddress = @partition\n",
                              "Error: APP size exceeds the partition table limit",
                              nullptr,
                              nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadPageTest, SaveConfigWritesTheCommentedCfgSectionAndTheRows) {
    const auto image = write_file("fw/app.bin", "1");
    auto page = make_page();
    // The address is given with a capital X and must reach the saved file as 0x1000.
    page->add_image("APP", "0X1000", QString::fromStdString(image));

    // The check on the ending is case-sensitive: ".INI" is refused, and it is refused before any
    // file is created.
    page->ui().config_path->setText(QString::fromStdString((dir / "out.INI").string()));
    page->save_config();
    EXPECT_TRUE(logged("Error: Config file must be an ini file"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.INI"));

    const auto out = dir / "out.ini";
    page->ui().config_path->setText(QString::fromStdString(out.string()));
    page->save_config();
    EXPECT_TRUE(logged("Config file saved successfully"));
    // The whole text is compared, so the comments, the order of the keys and the blank line after
    // each section are all fixed. Nothing but the one row was entered, so the other values are
    // those of an untouched page.
    EXPECT_EQ(read_file(out),
              "[cfg]\n"
              "# 0: no erase, 1:programmed section erase, 2: chip erase\n"
              "erase = 1\n"
              "# skip mode set first para is skip addr, second para is skip len, multi-segment "
              "region with ; separated\n"
              "skip_mode = 0x0, 0x0\n"
              "# 0: not use isp mode, #1: isp mode\n"
              "boot2_isp_mode = 0\n"
              "pre_program = \n"
              "pre_program_args = \n"
              "\n"
              "[APP]\n"
              "filedir = " +
                  image +
                  "\n"
                  "address = 0x1000\n"
                  "\n");
}

TEST_F(DownloadPageTest, EncryptOptionsFollowTheChip) {
    auto page = make_page();
    // A child widget counts as visible only while its window is shown; without this line every
    // check below would see false.
    page->show();
    // Hidden and shown alternate, so each change of chip must really switch the group and no case
    // passes on what the previous one left.
    const std::pair<const char*, bool> cases[] = {
        {"KR530MX", false}, {"KR310/314", true}, {"KR530/532", false}, {"KR420/424/426", true}};
    for (const auto& [chip, shown] : cases) {
        page->base().chip->setCurrentText(chip);
        EXPECT_EQ(page->ui().encrypt_group->isVisible(), shown) << chip;
    }
}

// The first page is filled in, asked for its configuration and destroyed; a second page in the
// same directory must then show the same values. The block limits the first page's life, so
// nothing can be carried over in memory.
TEST_F(DownloadPageTest, SettingsSurviveARestart) {
    write_file("fw/app.bin", "1");
    const auto ini = write_file("proj.ini",
                                "[cfg]\nerase = 2\nskip_mode = 0x100, 0x10\n\n"
                                "[APP]\nfiledir = fw/app.bin\naddress = 0x3000\n");
    const auto efuse = write_file("efuse.bin", "e");
    {
        auto page = make_page();
        page->base().chip->setCurrentText("KR530/532");
        // A name that is not in the list of ports. setCurrentText keeps such a text only in an
        // editable box, so this also covers typed ports.
        page->base().port->setCurrentText("/dev/ttyTYPED");
        page->base().uart_rate->setText("921600");
        page->base().jlink_rate->setText("4000");
        page->ui().efuse->setChecked(true);
        page->ui().efuse_path->setText(QString::fromStdString(efuse));
        page->choose_config_file(QString::fromStdString(ini));
        // Asking for the configuration is what a download start does. By the end of this block
        // cfg1.toml must have been written, which is checked before the second page is built.
        const auto config = page->get_value();
        ASSERT_TRUE(config) << log();
        // The erase mode comes from the chosen ini, not from a default: the page saved above shows
        // 1 when untouched. The chip label "KR530/532" is turned into the single name "kr530".
        EXPECT_EQ(config->param.erase, "2");
        EXPECT_EQ(config->param.chip_type, "kr530");
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "cfg1.toml"));
    auto page = make_page();
    EXPECT_EQ(page->base().chip->currentText(), "KR530/532");
    EXPECT_EQ(page->base().port->currentText(), "/dev/ttyTYPED");
    EXPECT_EQ(page->base().uart_rate->text(), "921600");
    EXPECT_EQ(page->base().jlink_rate->text(), "4000");
    EXPECT_TRUE(page->ui().efuse->isChecked());
    // The path field must follow the restored check box, so that it can be edited without toggling
    // the box first.
    EXPECT_TRUE(page->ui().efuse_path->isEnabled());
    EXPECT_EQ(page->ui().efuse_path->text().toStdString(), efuse);
    EXPECT_EQ(page->ui().config_path->text().toStdString(), ini);
    // The row keeps the relative path as the ini has it. The full path is worked out only for the
    // run configuration, so the saved project does not get tied to one directory.
    const std::vector<desk::ImageRow> rows = {{"APP", "fw/app.bin", "0x3000"}};
    EXPECT_EQ(page->ui().rows->rows(), rows);
}

struct BadSettingsCase {
    const char* name;
    const char* toml;
    const char* message;
};

// As with the image input table, the parameter is added by interface because the page fixture
// already has the gtest base.
class BadSettings : public DownloadPageTest,
                    public ::testing::WithParamInterface<BadSettingsCase> {};

TEST_P(BadSettings, LoggedAndThePageStaysUsable) {
    // Written before the page is made, because the page reads its settings while it is being
    // built.
    write_file("cfg1.toml", GetParam().toml);
    auto page = make_page();
    EXPECT_TRUE(logged(GetParam().message)) << log();
    EXPECT_TRUE(page->base().download->isEnabled());
    // A configuration must still come out although no rows are loaded: an empty list of images is
    // no error at this point.
    EXPECT_TRUE(page->get_value()) << log();
}

// A missing key and a value of the wrong type give the same message, which names the full key. The
// last case is complete and valid TOML; only the ending of its config path is wrong, so the
// refusal comes from loading that file and not from parsing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    ::testing::Values(
        BadSettingsCase{"not_toml", "[param\ninterface_type = ", "Error: "},
        BadSettingsCase{"missing_key", "[param]\ninterface_type = \"Uart\"\n",
                        "Error: cfg1.toml has no usable param.comport_uart"},
        BadSettingsCase{"wrong_type", "[param]\ninterface_type = \"Uart\"\ncomport_uart = 3\n",
                        "Error: cfg1.toml has no usable param.comport_uart"},
        BadSettingsCase{"config_not_ini",
                        "[param]\ninterface_type = \"Uart\"\ncomport_uart = \"\"\nchip = "
                        "\"KR530/532\"\nspeed_uart = \"1\"\nspeed_jlink = \"1\"\n[check_box]\n"
                        "efuse = false\n[input_path]\nefuse = \"\"\nconfig = \"/nowhere/x.txt\"\n",
                        "is not an ini file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cfg1.toml that cannot be opened at all (here a directory of that name): logged at start,
// and a download start that cannot save its settings still builds its run configuration.
TEST_F(DownloadPageTest, UnreadableSettingsFile) {
    // A directory cannot be opened as a file even by root, which a test based on file permissions
    // could not promise.
    std::filesystem::create_directories(dir / "cfg1.toml");
    auto page = make_page();
    EXPECT_TRUE(logged("Error: ")) << log();
    EXPECT_TRUE(page->get_value()) << log();
    // Saving must not have removed or replaced what stands under that name.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "cfg1.toml"));
}

TEST_F(DownloadPageTest, MalformedIniOrMissingImageIsLoggedAndNothingStarts) {
    auto page = make_page();
    // The same key twice in one section is an error to the parser; the second value does not
    // quietly replace the first.
    const auto bad = write_file("bad.ini", "[cfg]\nerase = 1\nerase = 2\n");
    page->choose_config_file(QString::fromStdString(bad));
    EXPECT_TRUE(logged("ConfigParser Error: ")) << log();

    // This file is well formed, but gone.bin is never created, so the fault lies in the image and
    // not in the ini.
    const auto ini = write_file("missing.ini", "[APP]\nfiledir = gone.bin\naddress = 0x0\n");
    page->choose_config_file(QString::fromStdString(ini));
    page->base().download->click();
    EXPECT_TRUE(logged("Error: Image file matched APP is non existent")) << log();
    // The button holds a pressed state during a run. It must be released and enabled again, or the
    // user could not start another try after correcting the row.
    EXPECT_FALSE(page->base().download->isChecked());
    EXPECT_TRUE(page->base().download->isEnabled());
}

// A dropped .ini loads like Browse; a dropped image opens Add Image with its name and file,
// and the row is added once the address is confirmed.
TEST_F(DownloadPageTest, DroppedFilesLoadTheConfigOrProposeARow) {
    write_file("boot.bin", "boot");
    const auto ini = write_file("flash_prog.ini",
                                "[cfg]\nerase = 1\n\n[BOOT]\nfiledir = boot.bin\naddress = 0x0\n");
    const auto image = write_file("application.bin", "app");
    auto page = make_page();
    // Sends the two events straight to the page. sendEvent returns only after the event is
    // handled, so the mime data on the stack lives long enough. The result is true only if the
    // page accepted both the entry and the drop.
    auto drop = [&](const std::string& file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        // Qt hands the drop only to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &event);
        return enter.isAccepted() && event.isAccepted();
    };
    ASSERT_TRUE(drop(ini));
    EXPECT_EQ(page->ui().config_path->text().toStdString(), ini);
    // The one section besides [cfg] becomes the one row, without any window to confirm.
    EXPECT_EQ(page->ui().rows->count(), 1);

    ASSERT_TRUE(drop(image));
    desk::ChildWindow& child = *page->add_image_window();
    EXPECT_TRUE(child.isVisible());
    // The stem "application" has 11 characters and is cut to 10, the longest name the window
    // accepts. Without the cut the proposed row would be refused on confirming.
    EXPECT_EQ(child.name_field()->text(), "applicatio");
    EXPECT_EQ(child.file_field()->text().toStdString(), image);
    EXPECT_EQ(page->ui().rows->count(), 1) << "no row before the address is known";
    child.address_field()->setText("0x10000");
    child.confirm_button()->click();
    // Must stop here on a wrong count, and the new row is expected at the end, after BOOT from the
    // ini.
    ASSERT_EQ(page->ui().rows->count(), 2);
    EXPECT_EQ(page->ui().rows->rows().back().address, "0x10000");
}

}  // namespace
