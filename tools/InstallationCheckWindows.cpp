// check-installation on Windows: the access lists of the program's files, the data folder and
// the files in it, read with the Windows API. The counter users are the Users group; accounts
// are named as Windows names them ("BUILTIN\Users", "NT AUTHORITY\SYSTEM").

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <iterator>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "app/password/InstallFile.h"
#include "tools/InstallationCheck.h"

namespace dishmere::installation {

namespace {

std::wstring Wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }

std::string Utf8(const wchar_t* wide) { return QString::fromWCharArray(wide).toStdString(); }

// The account as Windows names it: "DOMAIN\Name", or the SID's text when it has no name.
std::string AccountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return domain[0] != L'\0' ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        const std::string sidText = Utf8(text);
        LocalFree(text);
        return sidText;
    }
    return "an unknown account";
}

struct Access {
    bool granted = false;
    bool judged = false;  // false when the access list could not be read or weighed
    std::string owner;
    std::string users;  // the Users group, as Windows names it
    std::string error;
};

// The rights that the access list gives every counter user: what it allows the Users group
// or a group that every logged-on user belongs to (Everyone, Authenticated Users,
// Interactive), less what it denies them. As Windows reads the list, the first entry that
// names a right decides it; an entry that is only inherited by what the folder holds does not
// count for the folder itself. Weighed here rather than by GetEffectiveRightsFromAcl, which
// Wine does not implement, so that the same code is judged under Wine and on a real PC.
bool RightsOfEveryUser(PACL list, ACCESS_MASK& granted) {
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(list, &size, sizeof size, AclSizeInformation)) return false;
    constexpr WELL_KNOWN_SID_TYPE kGroups[] = {WinBuiltinUsersSid, WinWorldSid,
                                               WinAuthenticatedUserSid, WinInteractiveSid};
    BYTE groups[std::size(kGroups)][SECURITY_MAX_SID_SIZE];
    for (std::size_t i = 0; i < std::size(kGroups); ++i) {
        DWORD sidSize = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(kGroups[i], nullptr, groups[i], &sidSize)) return false;
    }
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    ACCESS_MASK allowed = 0;
    ACCESS_MASK denied = 0;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        ACCESS_MASK mask = 0;
        PSID sid = nullptr;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            mask = allow->Mask;
            sid = &allow->SidStart;
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* deny = static_cast<ACCESS_DENIED_ACE*>(entry);
            mask = deny->Mask;
            sid = &deny->SidStart;
        } else {
            continue;
        }
        bool everyUser = false;
        for (auto& group : groups) everyUser = everyUser || EqualSid(sid, group);
        if (!everyUser) continue;
        MapGenericMask(&mask, &mapping);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            allowed |= mask & ~denied;
        } else {
            denied |= mask & ~allowed;
        }
    }
    granted = allowed;
    return true;
}

// Whether every counter user has all of the wanted rights under the object's access list.
Access UsersMay(const std::string& path, ACCESS_MASK wanted) {
    Access access;
    BYTE usersSid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof usersSid;
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, usersSid, &sidSize)) {
        access.error =
            "the Users group is not known (error " + std::to_string(GetLastError()) + ")";
        return access;
    }
    access.users = AccountName(usersSid);
    // A folder is named without its trailing backslash (a drive's root keeps it).
    std::wstring wide = Wide(path);
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &list, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        access.error = "its access list cannot be read (error " + std::to_string(read) + ")";
        return access;
    }
    if (owner != nullptr) access.owner = AccountName(owner);
    if (list == nullptr) {
        // No access list at all lets everybody in.
        access.granted = access.judged = true;
    } else {
        ACCESS_MASK rights = 0;
        if (RightsOfEveryUser(list, rights)) {
            access.judged = true;
            access.granted = (rights & wanted) == wanted;
        } else {
            access.error =
                "its access list cannot be read (error " + std::to_string(GetLastError()) + ")";
        }
    }
    LocalFree(descriptor);
    return access;
}

std::string Owned(const Access& access) {
    return access.owner.empty() ? std::string() : " (owner " + access.owner + ")";
}

Check ProgramFile(const std::string& what, const std::string& path, ACCESS_MASK wanted) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) return {Verdict::Fail, what, path + ": no such file"};
    if (!info.isFile()) return {Verdict::Fail, what, path + ": not a regular file"};
    const Access access = UsersMay(path, wanted);
    if (!access.judged) {
        return {Verdict::Warning, what, path + Owned(access) + ": " + access.error};
    }
    if (!access.granted) {
        return {Verdict::Fail, what,
                path + Owned(access) + ": " + access.users + " may not " +
                    (wanted & FILE_EXECUTE ? "run" : "read") + " it"};
    }
    return {Verdict::Ok, what, path};
}

}  // namespace

std::vector<Check> CheckProgramFiles(const std::string& programFolder) {
    std::vector<Check> checks;
    // Qt gives the folder with forward slashes; the report names paths as Windows writes them.
    const std::string folder =
        QDir::toNativeSeparators(QString::fromStdString(programFolder)).toStdString() + "\\";
    checks.push_back(
        ProgramFile("program", folder + "Dishmere.exe", FILE_READ_DATA | FILE_EXECUTE));
    checks.push_back(
        ProgramFile("Windows platform plugin", folder + "platforms\\qwindows.dll", FILE_READ_DATA));
    checks.push_back(
        ProgramFile("GIF picture plugin", folder + "imageformats\\qgif.dll", FILE_READ_DATA));
    return checks;
}

Check CheckDataFolder(const std::string& dataDirectory) {
    // Named without its trailing backslash, so that a file in the folder's place is found as
    // one (with the backslash Windows finds nothing there).
    QString name = QString::fromStdString(dataDirectory);
    while (name.size() > 3 && (name.endsWith('\\') || name.endsWith('/'))) name.chop(1);
    const QFileInfo info(name);
    if (!info.exists()) {
        return {Verdict::Fail, "data folder", dataDirectory + ": no such folder"};
    }
    if (!info.isDir()) return {Verdict::Fail, "data folder", dataDirectory + ": not a folder"};
    const Access access = UsersMay(dataDirectory, FILE_LIST_DIRECTORY | FILE_TRAVERSE);
    if (!access.judged) {
        return {Verdict::Warning, "data folder",
                dataDirectory + Owned(access) + ": " + access.error +
                    "; whether counter users may read it is "
                    "not known"};
    }
    if (!access.granted) {
        return {Verdict::Fail, "data folder",
                dataDirectory + Owned(access) + ": " + access.users +
                    " may not list and enter it: give " + access.users +
                    " \"Read & execute\" on it"};
    }
    return {Verdict::Ok, "data folder",
            dataDirectory + Owned(access) + ": " + access.users + " may read and enter it"};
}

std::string WhyCounterUsersCannotRead(const std::string& file) {
    const Access access = UsersMay(file, FILE_READ_DATA);
    if (access.judged && !access.granted) {
        return access.users + " may not read it" + Owned(access) + ": give " + access.users +
               " \"Read\" on it";
    }
    return {};
}

Check CheckLockPlace() {
    return {Verdict::Ok, "one-copy lock",
            "a named mutex of the Windows session: each session's counter has its own"};
}

std::string AsAdministrator() {
    return "from a command prompt opened with \"Run as administrator\"";
}

std::string OthersThanAdministrators() { return "users other than the administrators"; }

std::string TrustMend(const TrustFault& fault) {
    const std::string path = "\"" + fault.at.toStdString() + "\"";
    if (fault.owner) {
        // Administrators by its well-known SID, which every language of Windows knows.
        return "make Administrators its owner (" + AsAdministrator() + ": icacls " + path +
               " /setowner *S-1-5-32-544)";
    }
    if (fault.writable) {
        return "allow " + fault.account.toStdString() +
               " no more than \"Read & execute\" on it (its Properties, Security)";
    }
    return {};
}

}  // namespace dishmere::installation
