// Environment variable references in file entry paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "app/cmd/path_vars.h"

namespace {

struct ExpandCase {
    std::string text, expected;
};

// The long cases would fill the test list with their text.
void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << c.text.substr(0, 40) << (c.text.size() > 40 ? "..." : "");
}

class AppPathVars : public ::testing::TestWithParam<ExpandCase> {
  protected:
    void SetUp() override {
        setenv("LOOM_TEST_ROOT", "/sdk", 1);
        setenv("LOOM_TEST_EMPTY", "", 1);
        unsetenv("LOOM_TEST_UNSET");
    }
    void TearDown() override {
        unsetenv("LOOM_TEST_ROOT");
        unsetenv("LOOM_TEST_EMPTY");
    }
};

TEST_P(AppPathVars, ReplacesSetVariablesAndKeepsEverythingElse) {
    EXPECT_EQ(expand_env(GetParam().text), GetParam().expected);
}

// A reference is "$(" and a name without parentheses up to the next ")"; a text that only
// looks like the start of one stays as it is, however long it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppPathVars,
    ::testing::Values(ExpandCase{"$(LOOM_TEST_ROOT)/img/a.bin", "/sdk/img/a.bin"},
                      ExpandCase{"a/$(LOOM_TEST_ROOT)$(LOOM_TEST_ROOT)", "a//sdk/sdk"},
                      ExpandCase{"$(LOOM_TEST_UNSET)/a.bin", "$(LOOM_TEST_UNSET)/a.bin"},
                      ExpandCase{"$(LOOM_TEST_EMPTY)/a.bin", "$(LOOM_TEST_EMPTY)/a.bin"},
                      ExpandCase{"$(x$(LOOM_TEST_ROOT)/a", "$(x/sdk/a"},
                      ExpandCase{"$$(LOOM_TEST_ROOT))", "$/sdk)"},
                      ExpandCase{"$(LOOM_TEST_ROOT", "$(LOOM_TEST_ROOT"},
                      ExpandCase{"$()/a", "$()/a"}, ExpandCase{"$(", "$("},
                      ExpandCase{"$(" + std::string(200000, 'a'), "$(" + std::string(200000, 'a')},
                      ExpandCase{std::string(100000, '$') + "(", std::string(100000, '$') + "("},
                      ExpandCase{"$((" + std::string(100000, 'b') + ")",
                                 "$((" + std::string(100000, 'b') + ")"}));

}  // namespace
