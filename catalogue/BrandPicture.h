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
// AUX, NUL, COM1-COM9, LPT1-LPT9, in any case and with any extension) and the characters no
// Windows file name may hold (< > " | ? * and control characters). A brand ending in a dot or
// a blank is taken: the name opened ends in ".gif".
std::optional<std::string> BrandPictureFileName(std::string_view brand,
                                                FileNameRules rules = HostFileNameRules());

// Why a brand names no picture file under the rules (None when it names one), so that a
// check can say so: a path separator or NUL, a colon, a device name, or a character no Windows
// file name holds.
enum class PictureNameFault { None, Separator, Colon, DeviceName, Character };
PictureNameFault BrandPictureNameFault(std::string_view brand,
                                       FileNameRules rules = HostFileNameRules());

}  // namespace dishmere
