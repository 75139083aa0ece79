/*
 * Keeps an exit code as an Argon2id hash in an INI settings file and checks typed text against it.
 * A new code goes through HashExitCode and then WriteExitCodeHash; a later check takes the string
 * that ReadExitCodeHash returns to ExitCodeMatches. Both hashing and matching initialise libsodium
 * first.
 */
#include "ExitCode.h"

#include <QSettings>
#include <sodium.h>

namespace dishmere {

namespace {

// sodium_init gives 1 when it has already run and -1 on failure, so repeated calls pass.
bool SodiumReady() { return sodium_init() >= 0; }

bool IsArgon2idHash(const std::string& hash) {
    return hash.size() < crypto_pwhash_STRBYTES &&
           hash.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) == 0;
}

}  // namespace

std::optional<std::string> ReadExitCodeHash(const QString& installSettingsFile) {
    const QSettings settings(installSettingsFile, QSettings::IniFormat);
    const std::string hash = settings.value(kExitPasswordKey).toString().toStdString();
    if (!IsArgon2idHash(hash)) return std::nullopt;
    return hash;
}

bool ExitCodeMatches(const std::string& hash, const QString& typed) {
    if (!SodiumReady() || !IsArgon2idHash(hash)) return false;
    const QByteArray text = typed.toUtf8();
    return crypto_pwhash_str_verify(hash.c_str(), text.constData(),
                                    static_cast<unsigned long long>(text.size())) == 0;
}

std::optional<std::string> HashExitCode(const QString& code) {
    if (!SodiumReady()) return std::nullopt;
    const QByteArray text = code.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    // A fresh random salt goes into each string, so hashing one code twice gives different texts;
    // compare through ExitCodeMatches.
    if (crypto_pwhash_str_alg(hash, text.constData(), static_cast<unsigned long long>(text.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(hash);
}

bool WriteExitCodeHash(const QString& installSettingsFile, const std::string& hash) {
    QSettings settings(installSettingsFile, QSettings::IniFormat);
    settings.setValue(kExitPasswordKey, QString::fromStdString(hash));
    // Writes now, so that the status below covers the write itself.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace dishmere
