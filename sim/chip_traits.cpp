// The table of simulated chip types.
#include "sim/chip_traits.h"

namespace korvsim {

namespace {

// kr420e has no version word in the host's signature table (it is never detected); it gets
// one of its own that matches nothing there.
constexpr std::array<ChipTraits, 6> kChips{{
    {"kr310",
     176,
     116,
     120,
     132,
     172,
     true,
     0x01000000,
     0x01000000,
     6,
     false,
     false,
     false,
     false,
     kLoaderFrame,
     {{{0x4201BFF0, 0x4201C000}, {0x4201BFF0, 0x4201C000}}},
     kBootRomPc,
     Boot2Start::shakehand_to_rom},
    {"kr420",
     176,
     116,
     120,
     132,
     172,
     true,
     0x01002004,
     0x01002004,
     8,
     true,
     false,
     false,
     false,
     kLoaderFrame,
     {{{0x4202BFF0, 0x4202C000}, {0x4202BFF0, 0x4202C000}}},
     kBootRomPc,
     Boot2Start::shakehand_to_receiver},
    {"kr420e",
     240,
     116,
     120,
     132,
     236,
     true,
     0x01e02004,
     0x01e02004,
     8,
     true,
     false,
     true,
     false,
     kLoaderFrame,
     {{{0x4202BFF0, 0x4202C000}, {0x4202BFF0, 0x4202C000}}},
     kBootRomPc},
    {"kr530",
     256,
     120,
     132,
     136,
     252,
     false,
     0x01003005,
     0x02003005,
     6,
     false,
     true,
     true,
     false,
     kLoaderFrame,
     {{{0x4201BFF0, 0x4201C000}, {0x2204BBEC, 0x2204CC88}}},
     kLoaderLoadAddr},
    {"kr530mx",
     256,
     120,
     132,
     136,
     252,
     false,
     0x01a03005,
     0x02a03005,
     6,
     false,
     true,
     true,
     true,
     kLoaderFrame,
     {{{0x4201BFF0, 0x4201C000}, {0x2204BBEC, 0x2204CC88}}},
     kLoaderLoadAddr},
    {"kr532rt",
     256,
     120,
     132,
     136,
     252,
     false,
     0x01d03005,
     0x02d03005,
     6,
     false,
     true,
     true,
     true,
     kLoaderFrame,
     {{{0x4201BFF0, 0x4201C000}, {0x2204BBEC, 0x2204CC88}}},
     kLoaderLoadAddr},
}};

}  // namespace

// The whole name is compared, case included: "kr420" finds its own row and not "kr420e", while
// "KR420" gives nullptr. The pointer refers to a row of the constant table, so it stays valid for
// the whole run and must not be freed.
const ChipTraits* find_chip_traits(std::string_view name) {
    // The loop must bind by reference: a copied row would be local to the loop, and the address
    // returned below would dangle.
    for (const auto& chip : kChips) {
        if (chip.name == name) {
            return &chip;
        }
    }
    return nullptr;
}

// The choice rests on the name alone and does not consult the table, so a chip type added there
// gets "auto" until it is named here.
std::string_view loader_xtal_for(std::string_view chip) {
    if (chip == "kr310") {
        return "40m";
    }
    if (chip == "kr420" || chip == "kr420e") {
        return "32m";
    }
    // Reached by kr530, kr530mx and kr532rt, and equally by a name the table does not know: no
    // error is reported here.
    return "auto";
}

}  // namespace korvsim
