#include "catalogue/BrandPicture.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dishmere {
namespace {

// Each brand under both rules: the picture's file name, or nullptr when it is refused.
TEST(BrandPictureFileName, KeepsToPlainFilesOfTheDataDirectoryUnderEachSystemsRules) {
    struct Case {
        std::string brand;
        const char* posix;
        const char* windows;
    };
    const Case cases[] = {
        {"Royal Dalton", "Royal Dalton.gif", "Royal Dalton.gif"},
        {"Wedge & Wood", "Wedge & Wood.gif", "Wedge & Wood.gif"},
        {"Caf\u00e9 No.5", "Caf\u00e9 No.5.gif", "Caf\u00e9 No.5.gif"},
        // What leaves the folder, on either system.
        {"../Prices", nullptr, nullptr},
        {"sub/brand", nullptr, nullptr},
        {"sub\\brand", nullptr, nullptr},
        {std::string("Bone\0China", 10), nullptr, nullptr},
        {"C:brand", nullptr, nullptr},
        // A colon elsewhere: a stream of a file on Windows, a plain name on Linux.
        {"Spode:Blue", "Spode:Blue.gif", nullptr},
        // Devices, in any case and with any extension; a longer name is a file.
        {"CON", "CON.gif", nullptr},
        {"con", "con.gif", nullptr},
        {"Nul.old", "Nul.old.gif", nullptr},
        {"PRN ", "PRN .gif", nullptr},
        {"aux", "aux.gif", nullptr},
        {"COM1", "COM1.gif", nullptr},
        {"lpt9", "lpt9.gif", nullptr},
        {"COM\u00b9", "COM\u00b9.gif", nullptr},
        {"CONOUT$", "CONOUT$.gif", nullptr},
        {"COM0", "COM0.gif", "COM0.gif"},
        {"COM10", "COM10.gif", "COM10.gif"},
        {"Console", "Console.gif", "Console.gif"},
        {"Auxerre", "Auxerre.gif", "Auxerre.gif"},
        {"LPT", "LPT.gif", "LPT.gif"},
        // Windows drops a trailing dot or blank.
        {"Minton ", "Minton .gif", nullptr},
        {"Minton.", "Minton..gif", nullptr},
        // No Windows file name holds these.
        {"Best?", "Best?.gif", nullptr},
        {"A*B", "A*B.gif", nullptr},
        {"<Doulton>", "<Doulton>.gif", nullptr},
        {"Tab\there", "Tab\there.gif", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        const std::optional<std::string> posix =
            BrandPictureFileName(c.brand, FileNameRules::Posix);
        const std::optional<std::string> windows =
            BrandPictureFileName(c.brand, FileNameRules::Windows);
        if (c.posix == nullptr) {
            EXPECT_EQ(posix, std::nullopt);
        } else {
            EXPECT_EQ(posix, std::optional<std::string>(c.posix));
        }
        if (c.windows == nullptr) {
            EXPECT_EQ(windows, std::nullopt);
        } else {
            EXPECT_EQ(windows, std::optional<std::string>(c.windows));
        }
    }
}

TEST(BrandPictureFileName, FollowsTheRulesOfTheSystemItWasBuiltFor) {
#ifdef _WIN32
    EXPECT_EQ(kHostFileNameRules, FileNameRules::Windows);
#else
    EXPECT_EQ(kHostFileNameRules, FileNameRules::Posix);
#endif
    EXPECT_EQ(BrandPictureFileName("AUX"), BrandPictureFileName("AUX", kHostFileNameRules));
}

}  // namespace
}  // namespace dishmere
