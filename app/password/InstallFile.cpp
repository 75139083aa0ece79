// What the installation settings file needs of no particular system.

#include "app/password/InstallFile.h"

#include <filesystem>
#include <string>

namespace dishmere {

durable::Replaced ReplaceInstallFile(const QString& path, const QByteArray& content,
                                     QString& error) {
    std::string problem;
    const durable::Replaced replaced = durable::ReplaceWholeFile(
        std::filesystem::path(path.toStdU16String()),
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())), problem);
    if (replaced != durable::Replaced::Yes) error = QString::fromStdString(problem);
    return replaced;
}

}  // namespace dishmere
