#include <QIcon>
#include <QString>

#include "app/Desktop.h"

namespace dishmere {

// A program started in a Windows session always has its desktop to show a window on.
std::optional<std::string> DisplayProblem() { return std::nullopt; }

void EndDisplayCheck() {}

std::vector<char*> ToolkitArguments(char* programName) { return {programName, nullptr}; }

QIcon ProgramIcon() {
    // The same three images as the executable's icon resource.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/dishmere.ico"));
    return icon;
}

}  // namespace dishmere
