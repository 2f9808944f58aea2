// Interface names in any spelling a user or a page gives them, and names that are no interface.
#include <gtest/gtest.h>

#include "link/interface_kind.h"

namespace {

// Checks interface_kind_of from two sides: a table of spellings, each with the kind it must give
// or nullopt, and a round trip that feeds what interface_name and interface_title return back into
// it.
struct NameCase {
    const char* name;
    std::optional<InterfaceKind> kind;
};

class InterfaceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(InterfaceNames, AreReadInAnyCase) {
    EXPECT_EQ(interface_kind_of(GetParam().name), GetParam().kind);
}

// Case is ignored but blanks are not trimmed: "Uart" is read, while "uart " with its trailing
// space gives nullopt, just as the empty name does.
INSTANTIATE_TEST_SUITE_P(
    Names, InterfaceNames,
    ::testing::Values(NameCase{"uart", InterfaceKind::Uart}, NameCase{"Uart", InterfaceKind::Uart},
                      NameCase{"JLink", InterfaceKind::JLink},
                      NameCase{"CKLINK", InterfaceKind::CKLink},
                      NameCase{"Openocd", InterfaceKind::OpenOcd}, NameCase{"serial", std::nullopt},
                      NameCase{"", std::nullopt}, NameCase{"uart ", std::nullopt}));

TEST(InterfaceTitles, NameAndTitleReadBack) {
    for (auto kind : {InterfaceKind::Uart, InterfaceKind::JLink, InterfaceKind::CKLink,
                      InterfaceKind::OpenOcd}) {
        EXPECT_EQ(interface_kind_of(interface_name(kind)), kind);
        EXPECT_EQ(interface_kind_of(interface_title(kind)), kind);
    }
}

}  // namespace
