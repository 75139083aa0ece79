#pragma once

// The price list as a spreadsheet's table and back: one row per brand, a column per price
// name (Brand, the seven, then any other price name the list holds), so that prices can be
// edited where the shop keeps them and turned back into the list the program reads.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Currency.h"

namespace dishmere {

// The columns every table has, in this order.
inline constexpr std::string_view kTableColumns[] = {
    "Brand", "Plate",  "Butter Plate", "Soup Bowl",
    "Cup",   "Saucer", "Platter",      "Complete Place Setting"};

struct TableExport {
    // UTF-8 with a byte order mark, comma separated, CR LF; empty when refused.
    std::string table;
    // Why nothing could be exported: a list the program refuses, or one that no table gives
    // back exactly (a price of zero or less, a brand of blanks only, a price name that is
    // empty, "Brand" or has blanks at its ends, more columns than a spreadsheet holds).
    std::string refusal;
    // What became of the records that do not fit a plain row: each kept, and how.
    std::vector<std::string> notes;
};

// The table of the decoded text of a price list. Rows follow the records in file order: a
// row holds the records of one brand as long as they come in the columns' order; a brand
// listed again, or a record out of that order or given again, begins a row of its own, so
// that import gives back every record in its place. Price names other than the seven get
// columns of their own after the seven, in the order first met. A brand or price name that
// a spreadsheet would take for a formula (it begins with =, +, -, @, a tab or a carriage
// return), or that begins with an apostrophe, is written after an apostrophe, which import
// takes off. Prices have two decimals or more, and never exactly three ("1.2500").
TableExport ExportPriceTable(std::string_view text);

struct TableImport {
    std::string priceList;  // in the program's format: "brand","price name",price CR LF
    std::size_t rows = 0;   // brand rows read
    std::size_t records = 0;
    // Why the table was refused, naming its row and column; empty when it was read.
    std::string refusal;
    std::vector<std::string> warnings;  // read, but probably not what was meant
};

// Reads a table as spreadsheets save it: comma, semicolon or tab separated; UTF-8 with or
// without a byte order mark, UTF-16 with its byte order mark, or Windows-1252 (a table that
// mixes UTF-8 and another encoding is refused); a header row naming the columns in any order
// and letter case; prices above zero with a decimal comma or period, thousands separators, a
// $ sign and blanks. A cell it cannot read for certain refuses the whole table: it never
// writes a price it guessed. An apostrophe before an apostrophe, =, +, -, @, a tab or a
// carriage return at the start of a brand or a column's name is taken off, as export puts it
// there; a spreadsheet that saved the cell without it gives the same text.
TableImport ImportPriceTable(std::string_view bytes);

// A price as the table and the list write it: at least two decimals ("24.50", "0.0125").
std::string PriceText(Currency price);

}  // namespace dishmere
