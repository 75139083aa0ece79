#include "app/exitcode/ExitCode.h"

#include <sodium.h>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace dishmere {

namespace {

bool SodiumReady() { return sodium_init() >= 0; }

// A complete Argon2id hash string: the prefix alone, a hash cut short or damaged base64 are
// not (libsodium's rehash check decodes every field and gives -1 for a malformed string).
bool IsArgon2idHash(const std::string& hash) {
    return hash.size() < crypto_pwhash_STRBYTES &&
           hash.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) == 0 && SodiumReady() &&
           crypto_pwhash_argon2id_str_needs_rehash(
               hash.c_str(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
               crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace

std::optional<std::string> ReadExitCodeHash(const QString& installSettingsFile) {
    const QSettings settings(installSettingsFile, QSettings::IniFormat);
    const QVariant value = settings.value(kExitPasswordKey);
    // A hash pasted into the file without quotes reads as a list split at its commas
    // ("m=65536,t=2,p=1"); joining the parts gives the hash back.
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QLatin1Char(','))
                             : value.toString();
    const std::string hash = text.toStdString();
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
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace dishmere
