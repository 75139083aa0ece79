#pragma once

#include <optional>
#include <string>

#include <QString>

namespace dishmere {

// The exit code of an installation is kept only as a salted Argon2id hash (libsodium's
// password-hash string) under "ExitPassword" in the installation settings file.
inline constexpr auto kExitPasswordKey = "ExitPassword";

// The hash configured in the file, or no value when none is configured or it is no valid hash.
std::optional<std::string> ReadExitCodeHash(const QString& installSettingsFile);

// Exact equality of the typed text with the code behind the hash: nothing trimmed.
bool ExitCodeMatches(const std::string& hash, const QString& typed);

// A new hash of the code; no value when libsodium cannot make one (out of memory).
std::optional<std::string> HashExitCode(const QString& code);

// Replaces the configured hash; false when the file could not be written.
bool WriteExitCodeHash(const QString& installSettingsFile, const std::string& hash);

}  // namespace dishmere
