#pragma once

#include <QString>

namespace dishmere {

// Writes one line for the shop's administrator on standard error, "dishmere: " before it: a
// desktop session's journal (or ~/.xsession-errors, or the terminal) keeps it. Used for what
// stops the program or one of its services, besides any box the salesperson sees.
void WriteAdministratorLine(const QString& line);

}  // namespace dishmere
