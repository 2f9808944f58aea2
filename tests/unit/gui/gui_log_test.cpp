// The log view's classes and the log sink: colours by the first matching class, line-feed
// normalisation, blank texts dropped, and lines from several threads arriving in order on the
// GUI thread.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <thread>

#include "app/gui/log_classes.h"
#include "app/gui/log_sink.h"
#include "app/gui/log_view.h"
#include "gui_fixture.h"

using desk::LogClass;

namespace {

struct ClassCase {
    const char* text;
    LogClass expected;
};

class LogClassTable : public ::testing::TestWithParam<ClassCase> {};

// The texts holding words of two classes fix the order of the checks: "handshake fail, retry" is
// an error although "Retry" alone is a warning, and "Program finished, retry not needed" is a
// success. A change of that order in classify_log_text shows up here first.
TEST_P(LogClassTable, FirstMatchingClassWins) {
    EXPECT_EQ(desk::classify_log_text(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogClassTable,
    ::testing::Values(ClassCase{"Error: The addr is empty or incorrect", LogClass::error},
                      ClassCase{"Successfully read register", LogClass::success},
                      ClassCase{"Retry", LogClass::warning},
                      ClassCase{"Start to read flash otp", LogClass::info},
                      ClassCase{"Load 4096/39424 {\"progress\":10}", LogClass::plain},
                      ClassCase{"handshake fail, retry", LogClass::error},
                      ClassCase{"Write retry failed", LogClass::error},
                      ClassCase{"Program finished, retry not needed", LogClass::success},
                      ClassCase{"WARN: flash is slow", LogClass::warning},
                      ClassCase{"The data is NOT HEX", LogClass::error},
                      ClassCase{"############ xtal", LogClass::info},
                      ClassCase{"[12:00:00.000] - The args are ['a']", LogClass::info},
                      ClassCase{"Name too long", LogClass::error},
                      ClassCase{"plain words", LogClass::plain}));

struct NormaliseCase {
    const char* text;
    const char* expected;  // nullptr: dropped
};

class NormaliseTable : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTable, LineFeedsAndBlankTexts) {
    // The result is empty for a dropped text, so it is dereferenced only where it holds a value:
    // the message after EXPECT_FALSE is evaluated only on failure, and ASSERT_TRUE leaves the test
    // before the comparison.
    const auto out = desk::normalise_log_text(GetParam().text);
    if (GetParam().expected == nullptr) {
        EXPECT_FALSE(out) << *out;
    } else {
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, GetParam().expected);
    }
}

// Runs of line ends shrink to a single "\n", with carriage returns removed, and one trailing line
// feed is kept: "a\n\n\nb\n" becomes "a\nb\n". A text of nothing but white space is dropped whole.
INSTANTIATE_TEST_SUITE_P(Cases, NormaliseTable,
                         ::testing::Values(NormaliseCase{"\n\n\n", nullptr},
                                           NormaliseCase{"", nullptr},
                                           NormaliseCase{" \t \r\n ", nullptr},
                                           NormaliseCase{"a\r\n\r\nb", "a\nb"},
                                           NormaliseCase{"a\n\n\nb\n", "a\nb\n"},
                                           NormaliseCase{"one line", "one line"}));

// The view is declared after the sink, so it is destroyed first and the sink outlives its attached
// view. Tests that also need the daily log build their own RedirectText over record_log and attach
// the same view to it.
class LogSinkTest : public GuiTest {
  protected:
    // (text, colour) of every paragraph of the view, in order.
    std::vector<std::pair<QString, QColor>> paragraphs() const {
        std::vector<std::pair<QString, QColor>> out;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
            // An empty block has no fragment to take a colour from. For the others the first
            // fragment stands for the whole paragraph.
            if (!b.text().isEmpty()) {
                out.emplace_back(b.text(), b.begin().fragment().charFormat().foreground().color());
            }
        }
        return out;
    }
    desk::RedirectText sink{nullptr};
    desk::LogView view;
};

TEST_F(LogSinkTest, ColoursBlankTextsAndLineFeeds) {
    view.attach(sink);
    sink.write("Error: The addr is empty or incorrect");
    sink.write("\n\n\n");
    sink.write("Successfully read register");
    sink.write("a\r\n\r\nb");
    sink.write("fail after retry");
    sink.write("Retry");
    sink.write("Start to read flash otp");
    sink.write("Load 4096/39424");
    // Eight writes end as eight paragraphs: the blank text adds none, while "a\r\n\r\nb" adds two.
    // The wait runs the event loop, which the view needs to receive its lines.
    ASSERT_TRUE(wait_for([&] { return paragraphs().size() == 8; })) << paragraphs().size();
    // QColor("green") is the darker named colour #008000, not Qt::green, so the two cannot be
    // exchanged here.
    const std::vector<std::pair<QString, QColor>> expected = {
        {"Error: The addr is empty or incorrect", Qt::red},
        {"Successfully read register", QColor("green")},
        {"a", Qt::black},
        {"b", Qt::black},
        {"fail after retry", Qt::red},
        {"Retry", QColor("orange")},
        {"Start to read flash otp", Qt::blue},
        {"Load 4096/39424", Qt::black}};
    EXPECT_EQ(paragraphs(), expected);
    // The newest line stays in sight: the cursor rests at the start of the last line.
    EXPECT_EQ(view.textCursor().block().text(), "Load 4096/39424");
}

// The record texts of the daily log, in file order.
std::vector<QString> daily_records(const std::filesystem::path& log_dir) {
    std::vector<QString> out;
    for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            // The separator is 10 characters long, so a line ending in " - INFO - t0 5" gives "t0
            // 5". Each line has to contain it, and comparing by order relies on a single file, as
            // directory_iterator promises no order between files.
            const auto at = line.find(" - INFO - ");
            out.push_back(QString::fromStdString(line.substr(at + 10)));
        }
    }
    return out;
}

TEST_F(LogSinkTest, LinesOfSeveralThreadsReachFileAndViewInOneOrder) {
    desk::RedirectText filed(korv_utils::record_log(false));
    view.attach(filed);
    constexpr int per_thread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&filed, t] {
            for (int i = 0; i < per_thread; ++i) {
                filed.write("t" + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        // The GUI thread blocks here without running its event loop, so a write that waited for
        // the view would hang the test.
        thread.join();
    }
    ASSERT_TRUE(wait_for([&] { return paragraphs().size() == 3 * per_thread; }));
    // Threads may interleave freely, but each one's own numbers must arrive as 0, 1, 2 and so on.
    // next[t] holds the number expected from thread t.
    std::vector<int> next(3, 0);
    std::vector<QString> shown;
    for (const auto& [text, colour] : paragraphs()) {
        // For "t2 17" the character at 1 gives thread 2 and the text from 3 gives 17; this parsing
        // needs one-digit thread numbers.
        const int t = text.mid(1, 1).toInt();
        EXPECT_EQ(text.mid(3).toInt(), next[static_cast<std::size_t>(t)]++) << text.toStdString();
        shown.push_back(text);
    }
    // Whatever interleaving the view shows, the file must hold the very same one.
    EXPECT_EQ(daily_records(dir / "log"), shown);
}

TEST_F(LogSinkTest, VanishedLogDirectoryIsSetUpAgain) {
    desk::RedirectText filed(korv_utils::record_log(false));
    view.attach(filed);
    filed.write("before");
    // Removing the directory takes "before" with it, so the new log holds "after" alone while the
    // view still shows both lines.
    std::filesystem::remove_all(dir / "log");
    filed.write("after");
    ASSERT_TRUE(wait_for([&] { return paragraphs().size() == 2; }));
    EXPECT_EQ(daily_records(dir / "log"), std::vector<QString>{"after"});
}

// A notification connected past the event queue would reach the view on the worker thread:
// the append handlers refuse that loudly instead of corrupting the widget.
TEST_F(LogSinkTest, AppendOutsideTheGuiThreadAborts) {
    // The worker is started inside the statement because that statement runs in a child process,
    // where threads of the parent do not exist. The last argument is matched against the child's
    // error output.
    EXPECT_DEATH(
        {
            std::thread worker([this] { view.callbacklog("from a worker"); });
            worker.join();
        },
        "outside the GUI thread");
}

}  // namespace
