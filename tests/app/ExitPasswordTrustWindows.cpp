// The trust rule of the installation settings file on Windows: the owner and the access list
// of the file and of its folder. (Under Wine, the access list is kept as the file's mode, which
// is enough for an entry that lets Everyone write.)

#include <windows.h>

#include <aclapi.h>

#include <string>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/password/ExitPassword.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

using testing::WriteAll;

// Adds an entry to the object's access list that lets Everyone write to it.
bool LetEveryoneWrite(const QString& path) {
    // The trustee below holds a plain pointer into this buffer, so it has to stay alive until
    // SetEntriesInAclW has built the new list.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    if (CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize) == 0) return false;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list returned in `old` lies inside `descriptor`. It is therefore not freed by itself,
    // and the descriptor must be kept until the merge is done.
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_GENERIC_WRITE;
    // GRANT_ACCESS adds to the rights already listed, so the owner's own entries stay and the
    // opened object differs from the untouched one by this entry alone.
    access.grfAccessMode = GRANT_ACCESS;
    // Without inheritance, an entry put on the folder does not spread to the file in it, so the
    // folder case tests the folder's own list.
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name, hence the cast.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL changed = nullptr;
    bool done = SetEntriesInAclW(1, &access, old, &changed) == ERROR_SUCCESS;
    // The && keeps a failed merge from being applied: `changed` would still be null, and a null
    // access list lets everybody do everything.
    done = done && SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION, nullptr, nullptr, changed,
                                         nullptr) == ERROR_SUCCESS;
    LocalFree(changed);
    LocalFree(descriptor);
    return done;
}

// Every case builds its own folder and file with the same valid content, so the access lists alone
// decide the outcome.
TEST(ExitPasswordOnWindows, TheFileIsTrustedOnlyWhenNoOtherAccountMayChangeIt) {
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    const QByteArray content =
        "[General]\nExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n";
    enum class Opened { Nothing, File, Folder };
    struct Case {
        const char* what;
        Opened opened;
    };
    const Case cases[] = {
        {"a file of the user's in a folder of the user's", Opened::Nothing},
        {"a file Everyone may write", Opened::File},
        {"a folder Everyone may write", Opened::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir top;
        const QString folder = top.filePath("Dishmere");
        const QString file = folder + "/installation.ini";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(WriteAll(file, content));
        if (c.opened != Opened::Nothing) {
            ASSERT_TRUE(LetEveryoneWrite(c.opened == Opened::File ? file : folder));
        }
        ExitPasswordStatus status;
        const bool trusted = ReadExitPasswordHash(file, &status).has_value();
        EXPECT_EQ(trusted, c.opened == Opened::Nothing) << status.reason.toStdString();
        if (c.opened != Opened::Nothing) {
            EXPECT_EQ(status.problem, ExitPasswordProblem::Untrusted);
            // The reason must begin with the object that was opened, written with backslashes, so
            // a refusal because of the folder names the folder and not the file.
            const QString culprit =
                QDir::toNativeSeparators(c.opened == Opened::File ? file : folder);
            EXPECT_TRUE(status.reason.startsWith(culprit + " may be changed by Everyone"))
                << status.reason.toStdString();
        }
    }
}

}  // namespace
}  // namespace dishmere
