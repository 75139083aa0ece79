#pragma once

// The installation settings file as this machine's file system holds it: read without ever
// blocking, and judged by who may change it. POSIX and Windows have files of their own.

#include <QByteArray>
#include <QString>

#include "app/files/DurableFile.h"

namespace dishmere {

// The settings file holds one hash and a few settings; anything larger is not one.
inline constexpr qint64 kInstallFileMaxBytes = qint64{64} * 1024;

struct InstallFile {
    enum class State {
        Read,        // `content` holds the whole file
        Missing,     // neither the file nor perhaps its folder exists
        NotRegular,  // a folder, FIFO, device or socket stands in its place
        TooLarge,    // larger than kInstallFileMaxBytes
        Failed,      // it exists but cannot be read (`problem` says why)
    };
    State state = State::Missing;
    QByteArray content;
    // For NotRegular, TooLarge and Failed: why, as a phrase that follows the file's name
    // ("is a directory", "cannot be read: Permission denied").
    QString problem;
    // For Read: why the file may not be trusted ("is writable by others (mode 0666)"), naming
    // the file or folder at fault; empty when it may be.
    QString untrusted;
};

// Reads the file. A file is trusted when it and every step of the path to it, walked as the
// system follows it ("." and ".." included; for a symbolic link, the link and every step of
// what it leads to) are owned by root or by the user running the program and are not
// writable by group or others; on Windows, when only Administrators and SYSTEM may write.
InstallFile ReadInstallFile(const QString& path);

// Why the folder may not be trusted by that rule, naming it; empty when it may be.
QString UntrustedFolder(const QString& folder);

// What the trust rule finds at fault on the way to a path, for a report that says how to mend
// it: the file, folder or link, and whether it is owned by, or writable for, others than the
// rule allows.
struct TrustFault {
    QString at;             // the file, folder or link at fault, as the system writes it
    bool owner = false;     // it belongs to an account that the rule does not allow
    bool writable = false;  // another account may write it (its group or others; an access list)
    bool link = false;      // it is a symbolic link (POSIX)
    QString account;        // the owner, or the account that may write it, as the system names it
    // The rule's sentence, naming `at` ("/srv/data is writable by others (mode 0777)"); empty
    // when nothing is at fault. With neither `owner` nor `writable`, the path could not be
    // checked (a folder on the way may not be entered), and this says why.
    QString reason;
};

// The trust rule of ReadInstallFile for what no counter user may change, such as the price list
// that counters read: the path, every folder from / down to it and every link on the way may
// be owned and changed by root alone (on Windows: the file and its folder by Administrators,
// SYSTEM and TrustedInstaller, and by the user running this only as a member of
// Administrators). Unlike ReadInstallFile, the user who runs this gains nothing by owning a
// file: run as the counter user, that user's own files are at fault.
TrustFault ChangeableByOthers(const QString& path);

// Makes the folder and any missing folder above it, each readable and searchable by every
// user (0755) whatever the umask, since the counter user must reach the file. False, with
// `error` set, when one cannot be made.
bool MakeInstallFolder(const QString& folder, QString& error);

// Replaces the file with `content`, readable by every user (0644 on POSIX), as
// durable::ReplaceWholeFile does: No leaves the old file exactly as it was; for No and NotSynced,
// `error` says which step failed and why ("cannot write
// /etc/dishmere/.install.ini.1f2e3d4c5b6a.new: No space left on device").
durable::Replaced ReplaceInstallFile(const QString& path, const QByteArray& content,
                                     QString& error);

// Why the program run by other users (the counter user) would not trust the file, although
// the user running this may ("belongs to user 1000 (jane)"); empty when they would.
QString UntrustedByOtherUsers(const QString& file);

// Run with the rights of Administrators (an elevated prompt on Windows), gives the file just
// written to Administrators, as Windows does by default for what an elevated prompt makes,
// so that the counter user's program trusts it. Nothing on POSIX, where root owns what it
// writes.
void GiveToAdministrators(const QString& file);

// How to set the code so that other users trust the file: as root on POSIX, from an elevated
// prompt on Windows.
QString SetForOtherUsersAdvice();

}  // namespace dishmere
