#pragma once

// The admin command's standard streams and terminal, one file per platform: the POSIX
// terminal (termios) and the Windows console.

#include <string>
#include <string_view>

namespace dishmere::console {

// A closed standard stream is opened on the null device, read-only: no file the command opens
// can then take its number, and a write to a closed standard output still fails.
void KeepStandardStreamsTaken();

// Whether standard input is a terminal (a console on Windows) that a person types into.
bool InputIsTerminal();

// Stops the terminal from showing what is typed, until RestoreInputEcho; an interrupt in
// between restores it too. False when standard input is no terminal (nothing changed).
bool HideInputEcho();
void RestoreInputEcho();

// How the installation settings file is kept from the counter user, for the help text (one
// clause, not wrapped): its mode on POSIX, its access list on Windows.
std::string_view SettingsFileProtection();

// Whether the command runs with the rights of root, who can read files that the counter user
// cannot (false on Windows, where access is not told by mode bits).
bool RunsAsRoot();

// Who runs the command, for the history of the price list: the user name, and on POSIX the
// name the session was logged in with when that is another ("clerk as root" under sudo).
std::string WhoRunsThis();

// Writes all of the text to standard output; false with `error` (an errno value) on failure.
bool WriteAllToOutput(std::string_view text, int& error);

// An argument of a command line as the system's shell takes it back: as it is when it holds
// nothing the shell reads otherwise, else quoted (single quotes on POSIX, double on Windows).
std::string QuotedArgument(std::string_view argument);

// How to run the command line again with the rights to change the installation: "as root:
// sudo COMMAND" on POSIX, an administrator's command prompt on Windows.
std::string AsAdministrator(std::string_view commandLine);

}  // namespace dishmere::console
