#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dishmere {

// Whose file names a brand's picture must be: the rules differ by what each system would
// read as something other than a plain file in the data directory.
enum class FileNameRules { Posix, Windows };

// The rules of the system this build runs on (in HostFilePosix.cpp, HostFileWindows.cpp).
FileNameRules HostFileNameRules();

// The file name of a brand's picture in the data directory: the brand text exactly as listed,
// followed by ".gif". No value when the text could name a file outside that directory: it
// holds a path separator ('/' or '\') or a NUL. Anything else names one file inside it
// ("..", for one, gives "...gif"). Under the Windows rules also none for what Windows would
// not take as a plain file of that name in the folder: any colon (a drive prefix such as
// "C:", a drive-relative path or an alternate data stream), a reserved device name (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, in any case and with any extension), a name ending in a dot
// or a blank (Windows drops them), and the characters no Windows file name may hold
// (< > " | ? * and control characters).
std::optional<std::string> BrandPictureFileName(std::string_view brand,
                                                FileNameRules rules = HostFileNameRules());

}  // namespace dishmere
