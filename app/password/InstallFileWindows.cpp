// The installation settings file on Windows.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/password/InstallFile.h"

namespace dishmere {

namespace {

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

QString SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text) == 0) return QStringLiteral("an unknown account");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// The account's name as Windows shows it ("BUILTIN\Users"), or its SID when it has none.
QString AccountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use) == 0) {
        return SidText(sid);
    }
    const QString account = QString::fromWCharArray(name, static_cast<int>(nameLength));
    return domainLength == 0
               ? account
               : QString::fromWCharArray(domain, static_cast<int>(domainLength)) + '\\' + account;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// The token of this program, for reading it.
class ProcessToken {
  public:
    ProcessToken() {
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &handle_) == 0) handle_ = nullptr;
    }
    ~ProcessToken() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ProcessToken(const ProcessToken&) = delete;
    ProcessToken& operator=(const ProcessToken&) = delete;

    // What GetTokenInformation gives for `kind`, empty when it cannot be read.
    QByteArray Information(TOKEN_INFORMATION_CLASS kind) const {
        if (handle_ == nullptr) return {};
        DWORD size = 0;
        GetTokenInformation(handle_, kind, nullptr, 0, &size);
        if (size == 0) return {};
        QByteArray buffer(static_cast<qsizetype>(size), '\0');
        if (GetTokenInformation(handle_, kind, buffer.data(), size, &size) == 0) return {};
        return buffer;
    }

  private:
    HANDLE handle_ = nullptr;
};

// The user this program runs as.
bool SameAsCurrentUser(PSID sid) {
    const QByteArray user = ProcessToken().Information(TokenUser);
    return !user.isEmpty() &&
           EqualSid(reinterpret_cast<const TOKEN_USER*>(user.constData())->User.Sid, sid) != 0;
}

// Whether the user this program runs as is a member of Administrators, elevated or not: the
// token lists the group enabled when the program runs elevated, and for use in denials only
// when User Account Control has filtered it out. Membership, not elevation: an administrator
// who has not elevated is still one.
bool CurrentUserIsAdministrator() {
    const QByteArray groups = ProcessToken().Information(TokenGroups);
    if (groups.isEmpty()) return false;
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.constData());
    for (DWORD index = 0; index < list->GroupCount; ++index) {
        const SID_AND_ATTRIBUTES& group = list->Groups[index];
        if ((group.Attributes & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY)) != 0 &&
            IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid) != 0) {
            return true;
        }
    }
    return false;
}

// Whether an account that may change the settings file leaves it protected. Administrators,
// SYSTEM and TrustedInstaller (the system's own installer account, which owns what Windows
// installs) may change anything on the machine anyway. So may any account that is itself a
// member of Administrators; of those, only the user running this program is known here (its
// token says so; another account's groups would have to be asked of the local account
// database or a domain controller at every start). For `self`, the program's own check as it
// starts, the user running it counts whatever its groups, as the user's own file does on
// POSIX. For the counter user's program (`self` false) an ordinary user is a hole: whoever
// may write the file, or owns it and so may always rewrite its access list, may set the code.
bool MayChange(PSID sid, bool self) {
    if (IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinLocalSystemSid)) {
        return true;
    }
    // NT SERVICE\TrustedInstaller
    static constexpr const wchar_t* kTrustedInstaller =
        L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    if (SidText(sid) == QString::fromWCharArray(kTrustedInstaller)) return true;
    return SameAsCurrentUser(sid) && (self || CurrentUserIsAdministrator());
}

// Rights that let an account change what a file says, or replace it: writing or appending
// data (for a folder: adding files or folders), deleting what a folder holds, deleting the
// object itself, and taking it over (its access list or its owner).
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                        DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// The trust rule on Windows, as sshd's StrictModes on POSIX: the object's owner and every
// account its access list lets change it are accounts that MayChange() accepts. Empty when it
// may be trusted, otherwise why not, naming the account.
//
// Under Wine every program runs with an elevated administrator's token, and a file's owner and
// access list are made from its Unix owner and mode (an owner set through the API is not
// kept): a file of the prefix's user is that administrator's, and the Unix mode's "others"
// are Everyone.
TrustFault UntrustedObject(const QString& path, bool self) {
    const std::wstring name = Native(QFileInfo(path).absoluteFilePath()).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(
        name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    TrustFault fault;
    fault.at = Native(path);
    if (error != ERROR_SUCCESS) {
        fault.reason = QStringLiteral(
                           "%1 cannot be checked: its security settings cannot be read "
                           "(error %2)")
                           .arg(Native(path))
                           .arg(error);
        return fault;
    }
    if (owner == nullptr || !MayChange(owner, self)) {
        fault.owner = true;
        fault.account = owner != nullptr ? AccountName(owner) : QStringLiteral("no account");
        fault.reason = QStringLiteral("%1 belongs to %2, not to Administrators")
                           .arg(Native(path), fault.account);
    } else if (dacl == nullptr) {
        fault.writable = true;
        fault.account = QStringLiteral("Everyone");
        fault.reason =
            QStringLiteral("%1 has no access list, so every user may change it").arg(Native(path));
    } else {
        for (DWORD index = 0; index < dacl->AceCount && fault.reason.isEmpty(); ++index) {
            void* entry = nullptr;
            if (GetAce(dacl, index, &entry) == 0) continue;
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            // Entries only passed on to files made inside a folder do not apply to the folder.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
                continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & kChangingRights) != 0 && !MayChange(sid, self)) {
                fault.writable = true;
                fault.account = AccountName(sid);
                fault.reason =
                    QStringLiteral("%1 may be changed by %2").arg(Native(path), fault.account);
            }
        }
    }
    LocalFree(descriptor);
    if (fault.reason.isEmpty()) return {};
    return fault;
}

// A file is trusted when it and its folder are.
TrustFault UntrustedOnWindows(const QString& path, bool self = true) {
    if (TrustFault fault = UntrustedObject(path, self); !fault.reason.isEmpty()) return fault;
    const QFileInfo info(path);
    if (info.isFile()) return UntrustedObject(info.absolutePath(), self);
    return {};
}

// Turns the privilege on or off in this program's token; whether it was on before.
bool SetPrivilege(const wchar_t* name, bool on, bool* wasOn) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) == 0)
        return false;
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    TOKEN_PRIVILEGES before{};
    DWORD size = sizeof(before);
    bool done = LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) != 0 &&
                AdjustTokenPrivileges(token, FALSE, &wanted, sizeof(before), &before, &size) != 0 &&
                GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
    if (done && wasOn != nullptr) {
        *wasOn = before.PrivilegeCount == 0 ||
                 (before.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    CloseHandle(token);
    return done;
}

}  // namespace

InstallFile ReadInstallFile(const QString& path) {
    InstallFile file;
    const QFileInfo info(path);
    if (!info.exists()) return file;
    if (!info.isFile()) {
        file.state = InstallFile::State::NotRegular;
        file.problem = info.isDir() ? QStringLiteral("is a directory, not a file")
                                    : QStringLiteral("is not a regular file");
        return file;
    }
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) {
        file.state = InstallFile::State::Failed;
        file.problem = QStringLiteral("cannot be read: %1").arg(reader.errorString());
        return file;
    }
    const QByteArray content = reader.read(kInstallFileMaxBytes + 1);
    if (content.size() > kInstallFileMaxBytes) {
        file.state = InstallFile::State::TooLarge;
        file.problem = QStringLiteral("is larger than %1 KiB, which no settings file is")
                           .arg(kInstallFileMaxBytes / 1024);
        return file;
    }
    file.state = InstallFile::State::Read;
    file.content = content;
    file.untrusted = UntrustedOnWindows(path).reason;
    return file;
}

QString UntrustedFolder(const QString& folder) { return UntrustedOnWindows(folder).reason; }

bool MakeInstallFolder(const QString& folder, QString& error) {
    if (QDir().mkpath(folder)) return true;
    error = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    return false;
}

void GiveToAdministrators(const QString& file) {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    BOOL member = FALSE;
    // Only a token that holds Administrators enabled (an elevated one) may make it the owner.
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) == 0 ||
        CheckTokenMembership(nullptr, administrators, &member) == 0 || member == FALSE) {
        return;
    }
    std::wstring name = Native(QFileInfo(file).absoluteFilePath()).toStdWString();
    const auto giveOwner = [&] {
        return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                     administrators, nullptr, nullptr, nullptr);
    };
    // Changing the owner needs the right to take the file over. Administrators have it by the
    // access list that a protected folder hands down; where that list does not give it, the
    // take-ownership privilege of an elevated token does.
    if (giveOwner() != ERROR_ACCESS_DENIED) return;
    bool wasOn = true;
    if (!SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true, &wasOn)) return;
    giveOwner();
    if (!wasOn) SetPrivilege(SE_TAKE_OWNERSHIP_NAME, false, nullptr);
    // A failure leaves the owner as it was; the trust check that follows then names it.
}

QString SetForOtherUsersAdvice() {
    return QStringLiteral("set the code from an elevated prompt (Run as administrator)");
}

QString UntrustedByOtherUsers(const QString& file) {
    return UntrustedOnWindows(file, /*self=*/false).reason;
}

TrustFault ChangeableByOthers(const QString& path) {
    return UntrustedOnWindows(path, /*self=*/false);
}

}  // namespace dishmere
