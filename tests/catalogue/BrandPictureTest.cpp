#include "catalogue/BrandPicture.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dishmere {
namespace {

using namespace std::string_literals;

// Each brand under both rules: the picture's file name, or none when it is refused. On Linux
// only what could lead out of the data folder is refused; Windows also refuses what it would
// not take as a plain file of that name in the folder.
TEST(BrandPictureFileName, KeepsToPlainFilesOfTheDataDirectoryUnderEachSystemsRules) {
    const std::optional<std::string> none;
    const struct {
        std::string brand;
        std::optional<std::string> posix;
        std::optional<std::string> windows;
    } rows[] = {
        {"Rose", "Rose.gif", "Rose.gif"},
        {"Wedge & Wood", "Wedge & Wood.gif", "Wedge & Wood.gif"},
        {"Maison C\xC3\xA9landrine", "Maison C\xC3\xA9landrine.gif",
         "Maison C\xC3\xA9landrine.gif"},
        {"x..y", "x..y.gif", "x..y.gif"},
        {"", ".gif", ".gif"},
        // What leaves the folder, on either system.
        {"../Rose", none, none},
        {"Harlow/Penwick", none, none},
        {"/etc/passwd", none, none},
        {"Back\\Slash", none, none},
        {"..\\Rose", none, none},
        {"Ro\0se"s, none, none},
        // A colon: a drive prefix, a drive-relative path or a stream on Windows, a plain name
        // on Linux.
        {"C:Gilt", "C:Gilt.gif", none},
        {"A:1 Series", "A:1 Series.gif", none},
        // Devices, in any case and with any extension; a longer name is a file.
        {"CON", "CON.gif", none},
        {"con", "con.gif", none},
        {"Nul.old", "Nul.old.gif", none},
        {"PRN ", "PRN .gif", none},
        {"aux", "aux.gif", none},
        {"COM1", "COM1.gif", none},
        {"lpt9", "lpt9.gif", none},
        {"COM\u00b9", "COM\u00b9.gif", none},
        {"CONOUT$", "CONOUT$.gif", none},
        {"COM0", "COM0.gif", "COM0.gif"},
        {"COM10", "COM10.gif", "COM10.gif"},
        {"Console", "Console.gif", "Console.gif"},
        {"Auxerre", "Auxerre.gif", "Auxerre.gif"},
        {"LPT", "LPT.gif", "LPT.gif"},
        // A brand ending in a dot or a blank: the name opened ends in ".gif", never in either.
        {"Trailing.", "Trailing..gif", "Trailing..gif"},
        {"Space ", "Space .gif", "Space .gif"},
        {"Bells...", "Bells....gif", "Bells....gif"},
        {"..", "...gif", "...gif"},
        {".", "..gif", "..gif"},
        {" Fern ", " Fern .gif", " Fern .gif"},
        // No Windows file name holds these.
        {"Best?", "Best?.gif", none},
        {"A*B", "A*B.gif", none},
        {"<Doulton>", "<Doulton>.gif", none},
        {"Tab\there", "Tab\there.gif", none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.brand);
        EXPECT_EQ(BrandPictureFileName(row.brand, FileNameRules::Posix), row.posix);
        EXPECT_EQ(BrandPictureFileName(row.brand, FileNameRules::Windows), row.windows);
    }
}

// What a refused name is refused for, under each system's rules, so that a check can say why.
TEST(BrandPictureNameFault, NamesWhatTheSystemRefusesTheNameFor) {
    using F = PictureNameFault;
    const struct {
        std::string brand;
        PictureNameFault posix;
        PictureNameFault windows;
    } rows[] = {
        {"Rose", F::None, F::None},
        {"Trailing.", F::None, F::None},
        {"Harlow/Penwick", F::Separator, F::Separator},
        {"Back\\Slash", F::Separator, F::Separator},
        {"Ro\0se"s, F::Separator, F::Separator},
        {"Rose: Gold", F::None, F::Colon},
        {"C:Gilt", F::None, F::Colon},
        {"CON", F::None, F::DeviceName},
        {"NUL", F::None, F::DeviceName},
        {"COM1", F::None, F::DeviceName},
        {"AUX", F::None, F::DeviceName},
        {"con.txt", F::None, F::DeviceName},
        {"Best?", F::None, F::Character},
        {"<Doulton>", F::None, F::Character},
        {"Tab\there", F::None, F::Character},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.brand);
        EXPECT_EQ(BrandPictureNameFault(row.brand, FileNameRules::Posix), row.posix);
        EXPECT_EQ(BrandPictureNameFault(row.brand, FileNameRules::Windows), row.windows);
    }
}

// Without rules named, the program keeps to those of the system it was built for.
TEST(BrandPictureFileName, FollowsTheRulesOfTheSystemItWasBuiltFor) {
#ifdef _WIN32
    EXPECT_EQ(BrandPictureFileName("AUX"), std::nullopt);
#else
    EXPECT_EQ(BrandPictureFileName("AUX"), std::optional<std::string>("AUX.gif"));
#endif
}

}  // namespace
}  // namespace dishmere
