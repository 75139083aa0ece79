// The user's settings store on Windows, the registry, through the real host: reading makes
// nothing, and the first write makes the key. (A start that stops before it writes, such as a
// second copy or one with no price list, must leave the registry as it found it.)

#include <windows.h>

#include <string>

#include <QString>

#include <gtest/gtest.h>

#include "app/qthost/QtHostServices.h"

namespace dishmere {
namespace {

constexpr auto kApplication = "RORUVEDUDUDI";
constexpr auto kSection = "STARTUP";
const wchar_t* const kOrganisationKey = L"Software\\Dishmere";
const wchar_t* const kApplicationKey = L"Software\\Dishmere\\RORUVEDUDUDI";

bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void RemoveStore() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kOrganisationKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kOrganisationKey);
}

TEST(SettingsStoreWindows, ReadingAnAbsentStoreMakesNoKeyAndTheFirstWriteMakesIt) {
    RemoveStore();
    ASSERT_FALSE(KeyExists(kOrganisationKey));
    {
        QtHostServices host;
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, "DateDisplay", "False"), "False");
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, "BackColor", "-2147483633"),
                  "-2147483633");
    }
    EXPECT_FALSE(KeyExists(kApplicationKey)) << "a read made the application's key";
    EXPECT_FALSE(KeyExists(kOrganisationKey)) << "a read made the organisation's key";

    {
        QtHostServices host;
        EXPECT_TRUE(host.WriteSetting(kApplication, kSection, "DateDisplay", "True"));
    }
    EXPECT_TRUE(KeyExists(L"Software\\Dishmere\\RORUVEDUDUDI\\STARTUP"));
    QtHostServices later;
    EXPECT_EQ(later.ReadSetting(kApplication, kSection, "DateDisplay", "False"), "True");
    EXPECT_EQ(later.ReadSetting(kApplication, kSection, "BackColor", "-2147483633"), "-2147483633")
        << "the other key keeps its default";
    RemoveStore();
}

// A store that holds the key but not the section, or the section but not the value, reads as
// the default and is left as it is.
TEST(SettingsStoreWindows, AKeyWithoutTheValueGivesTheDefaultAndStaysAsItWas) {
    RemoveStore();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApplicationKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    {
        QtHostServices host;
        EXPECT_EQ(host.ReadSetting(kApplication, kSection, "DateDisplay", "False"), "False");
    }
    EXPECT_TRUE(KeyExists(kApplicationKey));
    EXPECT_FALSE(KeyExists(L"Software\\Dishmere\\RORUVEDUDUDI\\STARTUP"));
    RemoveStore();
}

}  // namespace
}  // namespace dishmere
