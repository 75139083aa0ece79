#include "catalogue/BrandPicture.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dishmere {
namespace {

using namespace std::string_literals;

// Only what could lead out of the data folder is refused; every other brand names one file.
TEST(BrandPicture, RefusesOnlyNamesThatCouldLeaveTheFolder) {
    const struct {
        std::string brand;
        std::optional<std::string> file;
    } rows[] = {
        {"Rose", "Rose.gif"},
        {"Bells...", "Bells....gif"},
        {"A:1 Series", "A:1 Series.gif"},
        {"C:Gilt", "C:Gilt.gif"},
        {"x..y", "x..y.gif"},
        {"..", "...gif"},
        {".", "..gif"},
        {"", ".gif"},
        {" Fern ", " Fern .gif"},
        {"Maison C\xC3\xA9landrine", "Maison C\xC3\xA9landrine.gif"},
        {"../Rose", std::nullopt},
        {"Harlow/Penwick", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"Back\\Slash", std::nullopt},
        {"..\\Rose", std::nullopt},
        {"Ro\0se"s, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.brand);
        EXPECT_EQ(BrandPictureFileName(row.brand), row.file);
    }
}

}  // namespace
}  // namespace dishmere
