// RedirectText: standard output cut into lines for the logger hook.
#include <sstream>

#include "app/cmd/redirect_text.h"
#include "app_test_dir.h"

namespace {

class AppRedirectText : public AppTestDir {};

TEST_F(AppRedirectText, CompleteLinesGoOutAndAPartialLineWaitsForItsEnd) {
    std::ostringstream stream;
    {
        RedirectText redirect(capture_hook(), stream);
        stream << "first"
               << " part";
        EXPECT_TRUE(lines.empty());
        stream << " done\n\n   \nsecond\nthird";
        EXPECT_EQ(lines, (std::vector<std::string>{"first part done", "   ", "second"}));
    }
    EXPECT_EQ(lines.back(), "third");
    stream << "after";  // the stream has its own buffer back
    EXPECT_EQ(stream.str(), "after");
}

}  // namespace
