// The price list as a spreadsheet's table and back: the tables spreadsheets really save, each
// with the price list it must give or the refusal it must report, and export then import
// giving back the very bytes of a list; and, for the fuzzer's corpus and many generated lists,
// export then import giving back the same records in the same order, or export refusing.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/PriceList.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"
#include "tools/Spreadsheet.h"

namespace dishmere {
namespace {

struct Record {
    const char* brand;
    const char* name;
    const char* price;
};

// The list as the program reads it, written out by hand.
std::string List(std::initializer_list<Record> records) {
    std::string text;
    for (const Record& r : records) {
        text += '"';
        for (const char* c = r.brand; *c; ++c)
            text += *c == '"' ? std::string("\"\"") : std::string(1, *c);
        text += "\",\"" + std::string(r.name) + "\"," + r.price + "\r\n";
    }
    return text;
}

const char* const kSeven[] = {"Plate",   "Butter Plate",          "Soup Bowl", "Cup", "Saucer",
                              "Platter", "Complete Place Setting"};

// A brand's seven records with these prices.
std::vector<Record> Brand(const char* brand, std::initializer_list<const char*> prices) {
    std::vector<Record> records;
    const char* const* name = std::begin(kSeven);
    for (const char* price : prices) records.push_back({brand, *name++, price});
    return records;
}

std::string List(const std::vector<Record>& records) {
    std::string text;
    for (const Record& r : records) text += List({r});
    return text;
}

std::string Utf16LittleEndian(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const std::string kHeader =
    "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place Setting\r\n";

struct Shape {
    const char* name;
    std::string table;
    std::string list;     // the list it must give, or
    std::string refusal;  // a part of the refusal it must report
};

class ImportShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(ImportShapes, GiveTheirListOrTheirRefusal) {
    const Shape& shape = GetParam();
    const TableImport imported = ImportPriceTable(shape.table);
    if (shape.refusal.empty()) {
        EXPECT_EQ(imported.refusal, "");
        EXPECT_EQ(imported.priceList, shape.list);
        // What import writes, the program reads, record for record.
        const PriceListResult read = ParsePriceList(imported.priceList);
        EXPECT_TRUE(std::holds_alternative<PriceList>(read));
    } else {
        EXPECT_NE(imported.refusal.find(shape.refusal), std::string::npos) << imported.refusal;
        EXPECT_EQ(imported.priceList, "");
    }
}

const std::string kAzure =
    List(Brand("Azure", {"12.50", "3.00", "4.25", "5.00", "6.00", "1234.50", "20.00"}));

INSTANTIATE_TEST_SUITE_P(
    Spreadsheets, ImportShapes,
    ::testing::Values(
        Shape{"CommasWithByteOrderMark",
              "\xEF\xBB\xBF" + kHeader + "Azure,12.50,3,4.25,5,6,1234.50,20\r\n", kAzure, ""},
        Shape{"SemicolonsAndDecimalCommas",
              "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting\n"
              "Azure;12,50;3;4,25;5;6;1234,5;20\n",
              kAzure, ""},
        Shape{"UnicodeTextWithTabs",
              Utf16LittleEndian("Brand\tPlate\tButter Plate\tSoup Bowl\tCup\tSaucer\tPlatter\t"
                                "Complete Place Setting\r\nAzure\t12.50\t3\t4.25\t5\t6\t1,234.50\t"
                                "20\r\n"),
              kAzure, ""},
        Shape{"Windows1252Accents", kHeader + "Maison C\xE9landrine,1,2,3,4,5,6,7\r\n",
              List(Brand("Maison C\xC3\xA9landrine",
                         {"1.00", "2.00", "3.00", "4.00", "5.00", "6.00", "7.00"})),
              ""},
        Shape{"HeaderInAnotherOrderAndCase",
              "platter,BRAND,Complete place setting,cup,saucer,plate,soup bowl,butter plate\n"
              "1234.5,Azure,20,5,6,12.5,4.25,3\n",
              kAzure, ""},
        Shape{"DollarSignsThousandsSeparatorsAndBlanks",
              kHeader + "Azure, $12.50 ,\"$3\",4.25 , 5$,6,\"$1,234.50\",\" 20 \"\n", kAzure, ""},
        Shape{"BlankThousandsSeparatorAndDecimalComma",
              "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting\n"
              "Azure;12,50;3;4,25;5;6;1\xC2\xA0"
              "234,50;20\n",
              List(Brand("Azure", {"12.50", "3.00", "4.25", "5.00", "6.00", "1234.50", "20.00"})),
              ""},
        Shape{"PeriodThousandsSeparatorsWithDecimalComma",
              "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting\n"
              "Azure;12,50;3;4,25;5;6;1.234,50;20\n",
              kAzure, ""},
        Shape{"EmptyColumnsAndRowsAfterTheTable",
              kHeader.substr(0, kHeader.size() - 2) + ",,\r\nAzure,12.50,3,4.25,5,6,1234.50,20,,"
                                                      "\r\n,,,,,,,,,\r\n\r\n",
              kAzure, ""},
        Shape{"ThreeDecimalsAfterACommaReadAsTheOtherPricesShow",
              "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting\n"
              "A;1,250;1,50;1;1;1;1;1\n",
              List(Brand("A", {"1.25", "1.50", "1.00", "1.00", "1.00", "1.00", "1.00"})), ""},
        Shape{"AnotherPriceNameAndOneDifferingInCaseOnly",
              "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place Setting,"
              "Gravy Boat,complete place setting\nA,1,1,1,1,1,1,1,9,8\n",
              List(Brand("A", {"1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00"})) +
                  List({{"A", "Gravy Boat", "9.00"}, {"A", "complete place setting", "8.00"}}),
              ""},
        Shape{"QuotesAndCommasInABrand", kHeader + "\"Oakhurst, \"\"Best\"\"\",1,,,,,,\r\n",
              List({{"Oakhurst, \"Best\"", "Plate", "1.00"}}), ""},
        Shape{"NoHeaderRow", "Azure,12.50,3,4.25,5,6,1234.50,20\n", "", "row 1 is no header row"},
        Shape{"AColumnMissing", "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter\nA,1\n", "",
              "no column for \"Complete Place Setting\""},
        Shape{"BothSeparatorsNotAsThousands", kHeader + "A,\"1.234.56\",1,1,1,1,1,1\n", "",
              "row 2, column B (\"Plate\"): \"1.234.56\""},
        Shape{"ThreeDecimalsWithNothingToTellTheReading",
              "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting\n"
              "A;1,250;1;1;1;1;1;1\n",
              "", "row 2, column B (\"Plate\"): \"1,250\" could be 1250 or 1.250"},
        Shape{"DecimalCommaAndDecimalPeriodMixed", kHeader + "A,\"12,50\",1,1,1,1,1.5,1\n", "",
              "row 2, column G (\"Platter\"): \"1.5\" reads with a decimal period, but row 2, "
              "column B (\"Plate\") with a decimal comma"},
        Shape{"MoreDecimalsThanAPriceHolds", kHeader + "A,1.23456,1,1,1,1,1,1\n", "",
              "row 2, column B (\"Plate\"): \"1.23456\" cannot be held exactly"},
        Shape{"AnotherCurrency", kHeader + "A,12 \xE2\x82\xAC,1,1,1,1,1,1\n", "",
              "row 2, column B (\"Plate\"): \"12 \xE2\x82\xAC\" is no price (\"\xE2\x82\xAC\" "
              "(U+20AC) is neither a digit nor a separator"},
        Shape{"ACharacterThatShowsNothing",
              kHeader + "A,1\xE2\x80\x8B"
                        "2,1,1,1,1,1,1\n",
              "", "(U+200B, which shows nothing, is neither a digit"},
        Shape{"ThousandsSeparatorsOutOfPlace", kHeader + "A,\"1,2500.00\",1,1,1,1,1,1\n", "",
              "\"1,2500.00\" has both commas and periods, and not as thousands separators and "
              "one decimal separator: if it means 12500.00, write it so"},
        Shape{"ANegativePrice", kHeader + "A,1,1,1,-24.50,1,1,1\n", "",
              "row 2, column E (\"Cup\"): \"-24.50\" is a price of zero or less"},
        Shape{"ANegativeDollarPrice", kHeader + "A,1,1,1,1,\"-$9.25\",1,1\n", "",
              "row 2, column F (\"Saucer\"): \"-$9.25\" is a price of zero or less"},
        Shape{"AZeroPrice", kHeader + "A,1,1,1,1,1,\"0,00\",1\n", "",
              "row 2, column G (\"Platter\"): \"0,00\" is a price of zero or less"},
        Shape{"UTF8AndWindows1252RowsMixed",
              kHeader + "Ros\xC3\xA9,1,1,1,1,1,1,1\nCaf\xE9,1,1,1,1,1,1,1\n", "",
              "the table mixes two encodings: line 2 holds \"\xC3\xA9\" in UTF-8, line 3 the byte "
              "0xE9"},
        Shape{"ApostrophesBeforeFormulasAreTakenOff",
              kHeader.substr(0, kHeader.size() - 2) +
                  ",'=Lid\r\n'=A,1,,,,,,,\r\n''B,2,,,,,,,3\r\n'C,4,,,,,,,\r\n",
              List({{"=A", "Plate", "1.00"},
                    {"'B", "Plate", "2.00"},
                    {"'B", "=Lid", "3.00"},
                    {"'C", "Plate", "4.00"}}),
              ""},
        Shape{"TextForAPrice", kHeader + "A,1,1,1,1,call us,1,1\n", "",
              "row 2, column F (\"Saucer\")"},
        Shape{"AQuoteNeverClosed", kHeader + "\"A,1,1,1,1,1,1,1\n", "",
              "row 2, column A: a quote opened there is never closed"},
        Shape{"ABrandWithoutPrices", kHeader + "A,1,1,1,1,1,1,1\nB,,,,,,,\n", "",
              "row 3: the brand \"B\" has no price at all"},
        Shape{"PricesWithoutABrand", kHeader + ",1,1,1,1,1,1,1\n", "",
              "row 2, column A (\"Brand\"): the row has prices but no brand"},
        Shape{"APriceGivenAgain", kHeader + "A,1,1,1,1,1,1,1\nA,2,,,,,,\n", "",
              "row 3, column B (\"Plate\"): the price of \"Plate\" for \"A\" is given again"},
        // The program keys a price by brand and name joined: "Royal " + "Butter Plate" is
        // "Royal Butter " + "Plate".
        Shape{"TwoBrandsJoinedToTheSameKey", kHeader + "Royal ,,1,,,,,\nRoyal Butter ,2,,,,,,\n",
              "",
              "row 3, column B (\"Plate\"): \"Royal Butter \" with \"Plate\" is also the key of "
              "\"Royal \" with \"Butter Plate\""},
        Shape{
            "TwoBrandsJoinedToTheSameKeyTheOtherWay",
            kHeader + "Royal Butter ,2,,,,,,\nRoyal ,,1,,,,,\n", "",
            "row 3, column C (\"Butter Plate\"): \"Royal \" with \"Butter Plate\" is also the key "
            "of \"Royal Butter \" with \"Plate\""},
        Shape{"ACellOutsideTheNamedColumns", kHeader + "A,1,1,1,1,1,1,1,,oops\n", "",
              "row 2, column J: a cell in a column without a name"},
        Shape{"AColumnNamedTwice",
              "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place Setting,"
              "plate,Plate\nA,1,1,1,1,1,1,1,1,1\n",
              "", "row 1, column J: \"Plate\" names a column again"}),
    [](const ::testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

TEST(ImportWarnings, SayWhatTheProgramWillMakeOfTheList) {
    const TableImport imported = ImportPriceTable(
        "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting;"
        "cup\nA;1;1;1;1;1;1;;2,5\nB;1;1;1;1;1;1;1;\nA;;;;;;;1;\n");
    ASSERT_EQ(imported.refusal, "");
    const std::vector<std::string> expected = {
        "column I \"cup\" differs from a price name of the program only in letter case",
        "the prices were read with a decimal comma, as row 2, column I (\"cup\") shows",
        "row 4: the brand \"A\" is listed again (its rows are not together since row 2)",
    };
    ASSERT_EQ(imported.warnings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(imported.warnings[i].find(expected[i]), std::string::npos)
            << imported.warnings[i];
    }
    // A's prices over both of its rows are complete: no warning that it lacks one.
    const TableImport lacking = ImportPriceTable(kHeader + "A,1,1,1,1,1,,1\n");
    ASSERT_EQ(lacking.warnings.size(), 1u);
    EXPECT_NE(lacking.warnings[0].find("row 2: the brand \"A\" has no price for \"Platter\""),
              std::string::npos);
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct RoundTrip {
    const char* name;
    std::string list;
    std::vector<const char*> notes;  // parts of the notes that export must give, in order
};

class RoundTrips : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, GiveBackTheListByteForByte) {
    const RoundTrip& trip = GetParam();
    const TableExport table = ExportPriceTable(trip.list);
    ASSERT_EQ(table.refusal, "");
    ASSERT_TRUE(table.table.starts_with("\xEF\xBB\xBF" + kHeader.substr(0, kHeader.size() - 2)));
    ASSERT_EQ(table.notes.size(), trip.notes.size());
    for (std::size_t i = 0; i < trip.notes.size(); ++i) {
        EXPECT_NE(table.notes[i].find(trip.notes[i]), std::string::npos) << table.notes[i];
    }
    const TableImport imported = ImportPriceTable(table.table);
    ASSERT_EQ(imported.refusal, "") << table.table;
    EXPECT_EQ(imported.priceList, trip.list) << table.table;
}

std::vector<Record> Concat(std::initializer_list<std::vector<Record>> parts) {
    std::vector<Record> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RoundTrips,
    ::testing::Values(
        RoundTrip{"TheSample", ReadAll(DISHMERE_SAMPLE_DATA_DIR "/Prices.txt"), {}},
        RoundTrip{
            "AccentsCommasQuotesAndOtherPriceNames",
            List(Concat({Brand("Maison C\xC3\xA9landrine M\xC3\xA9lodie",
                               {"1.00", "2.50", "3.00", "4.00", "5.00", "6.00", "7.0125"}),
                         {{"Maison C\xC3\xA9landrine M\xC3\xA9lodie", "Gravy Boat", "9.00"}},
                         Brand("Oakhurst, Wendlebury & Co. Larch",
                               {"10.00", "20.00", "30.00", "40.00", "50.00", "60.00", "1.125"}),
                         {{"Oakhurst, Wendlebury & Co. Larch", "Teapot", "0.50"},
                          {"Oakhurst, Wendlebury & Co. Larch", "Gravy Boat", "8.00"}},
                         Brand("Farrowdale \"Best\" Thistle", {"1.00", "1.00"}),
                         {{" Blank Edged ", "Cup", "1.00"}}})),
            {"the records of \"Oakhurst, Wendlebury & Co. Larch\" from line 17 are not in "
             "the order of the columns",
             "3 records have a price name other than the seven (the first \"Gravy Boat\" "
             "at line 8): 2 columns after the seven hold them"}},
        // "1.125" alone in a table could be 1125: the table writes "1.1250".
        RoundTrip{"APriceOfThreeDecimalsAlone", List({{"A", "Plate", "1.125"}}), {}},
        RoundTrip{"FormulasApostrophesAndNamesInOtherCase",
                  List({{"=cmd|'/c calc'!A0", "Plate", "1.00"},
                        {"+1+1", "Plate", "2.00"},
                        {"-2+3", "Plate", "3.00"},
                        {"@SUM(1)", "Plate", "4.00"},
                        {"\tTabbed", "Plate", "5.00"},
                        {"'Quoted", "Plate", "6.00"},
                        {"''", "Gravy", "7.00"},
                        {"''", "gravy", "8.00"},
                        {"''", "=Lid", "9.00"}}),
                  {"3 records have a price name other than the seven (the first \"Gravy\" at "
                   "line 7): 3 columns after the seven hold them",
                   "8 cells begin with =, +, -, @, a tab or an apostrophe (the first: the price "
                   "name \"=Lid\")"}},
        RoundTrip{"BrandsListedAgainAndRecordsOutOfOrder",
                  List({{"A", "Cup", "1.00"},
                        {"A", "Plate", "2.00"},
                        {"B", "Plate", "3.00"},
                        {"A", "Saucer", "4.00"},
                        {"A", "Complete place setting", "5.00"}}),
                  {"the records of \"A\" from line 2 are not in the order of the columns, so "
                   "they continue on row 3",
                   "the brand \"A\" is listed again at line 4",
                   "1 record has a price name other than the seven (the first \"Complete place "
                   "setting\" at line 5): 1 column after the seven holds it, and import gives it "
                   "back"}}),
    [](const ::testing::TestParamInfo<RoundTrip>& trip) { return std::string(trip.param.name); });

// A list the program refuses, or one whose table import would not give back exactly, is
// refused whole, with the line to correct.
TEST(Export, RefusesAListItCannotGiveBackRatherThanExportPartOfIt) {
    std::string tooWide;
    for (int i = 0; i < 16377; ++i)
        tooWide += List({{"A", ("Lid " + std::to_string(i)).c_str(), "1"}});
    for (const auto& [list, refusal] : std::vector<std::pair<std::string, std::string>>{
             {List({{"A", "Plate", "1.00"}}) + "\"B\",\"Plate\",abc\r\n\"C\",\"Plate\",1\r\n",
              "the program cannot read the list (line 2"},
             {List({{"A", "Plate", "1.00"}, {"B", "Cup", "1.00"}, {"A", "Plate", "2.00"}}),
              "(line 3: the price of \"Plate\" for \"A\" is given twice)"},
             {List({{"A", "brand", "1.00"}}), "line 1 has the price name \"brand\""},
             {List({{"A", "Plate", "1.00"}, {"A", "Cup", "0.00"}}),
              "line 2 gives \"A\" the price 0.00 for \"Cup\", zero or less"},
             {List({{"A", "Plate", "-24.50"}}), "line 1 gives \"A\" the price -24.50"},
             {List({{"", "Plate", "1.00"}}), "line 1 has an empty brand"},
             {List({{"A", "Plate", "1.00"}, {" \xC2\xA0", "Plate", "1.00"}}),
              "line 2 has the brand \" \xC2\xA0\", blanks only,"},
             {List({{"A", " ", "1.00"}}), "line 1 has the price name \" \", which begins or ends"},
             {List({{"A", "\xC3\xA9 ", "1.00"}}), "line 1 has the price name \"\xC3\xA9 \", which"},
             {List({{"A", "\xC2\xA0Lid", "1.00"}}), "which begins or ends with a blank"},
             {tooWide, "line 16377 brings a column more than the 16384 a spreadsheet holds"}}) {
        const TableExport table = ExportPriceTable(list);
        EXPECT_NE(table.refusal.find(refusal), std::string::npos) << table.refusal;
        EXPECT_EQ(table.table, "");
    }
}

// A cell that a spreadsheet would run as a formula is written after an apostrophe, quoted; a
// price never gets one. Spreadsheets differ in what they save for such a cell: the apostrophe
// kept as text, or taken as the "text" marker and left out. Import gives the brand back
// either way.
TEST(Export, WritesFormulasAsTextThatImportGivesBackAsSpreadsheetsSaveThem) {
    struct Case {
        const char* brand;
        const char* cell;        // as export writes it
        const char* savedPlain;  // as a spreadsheet that drops the text marker saves it
    };
    const Case cases[] = {
        {"=cmd|'/c calc'!A0", "\"'=cmd|'/c calc'!A0\"", "=cmd|'/c calc'!A0"},
        {"+1+1", "\"'+1+1\"", "+1+1"},
        {"-2+3", "\"'-2+3\"", "-2+3"},
        {"@SUM(1)", "\"'@SUM(1)\"", "@SUM(1)"},
        {"\tTabbed", "\"'\tTabbed\"", "\"\tTabbed\""},
        {"'Quoted", "\"''Quoted\"", "'Quoted"},
        {"Plain", "Plain", "Plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        const std::string row = std::string(c.cell) + ",24.50,,,,,,\r\n";
        const TableExport table = ExportPriceTable(List({{c.brand, "Plate", "24.50"}}));
        ASSERT_EQ(table.refusal, "");
        EXPECT_TRUE(table.table.ends_with("\r\n" + row)) << table.table;
        for (const std::string& saved :
             {kHeader + row, kHeader + std::string(c.savedPlain) + ",24.50,,,,,,\r\n"}) {
            const TableImport imported = ImportPriceTable(saved);
            ASSERT_EQ(imported.refusal, "") << saved;
            EXPECT_EQ(imported.priceList, List({{c.brand, "Plate", "24.50"}})) << saved;
        }
    }
}

// The round trip as a property.

struct ListRecord {
    std::string brand, name;
    Currency price;
    bool operator==(const ListRecord&) const = default;
};

void PrintTo(const ListRecord& r, std::ostream* out) {
    *out << '"' << r.brand << "\",\"" << r.name << "\"," << r.price.ToPlainText();
}

// The records of a decoded list in file order, as the program's scanner reads them.
std::vector<ListRecord> RecordsOf(std::string_view text) {
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    std::vector<ListRecord> records;
    while (scanner.Next(record)) {
        records.push_back({std::string(record.brand), std::string(record.priceName), record.price});
    }
    EXPECT_FALSE(scanner.error()) << scanner.error()->explanation;
    return records;
}

// Exports the list and imports its table: the records must come back the same, in the same
// order, in a list the program reads. Gives export's refusal, empty when it exported.
std::string RoundTripOf(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodePriceListText(bytes, converted).text;
    const TableExport table = ExportPriceTable(text);
    if (!table.refusal.empty()) {
        EXPECT_EQ(table.table, "");
        return table.refusal;
    }
    const TableImport imported = ImportPriceTable(table.table);
    EXPECT_EQ(imported.refusal, "") << table.table;
    EXPECT_EQ(RecordsOf(imported.priceList), RecordsOf(text)) << table.table;
    EXPECT_TRUE(std::holds_alternative<PriceList>(ParsePriceList(imported.priceList)));
    return std::string();
}

TEST(RoundTripProperty, TheFuzzersCorpusComesBackOrExportRefusesIt) {
    std::size_t lists = 0, back = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DISHMERE_FUZZ_CORPUS_DIR)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = ReadAll(entry.path().string().c_str());
        const std::string refusal = RoundTripOf(bytes);
        if (!std::holds_alternative<PriceList>(ParsePriceList(bytes))) {
            EXPECT_NE(refusal, "") << "a list the program refuses was exported";
        } else if (!refusal.empty()) {
            // A list the program reads is refused only for a record of its own, named.
            EXPECT_TRUE(refusal.starts_with("line ")) << refusal;
        }
        ++lists;
        back += refusal.empty();
    }
    // Only a sign that the corpus was found and some of it went through.
    EXPECT_GE(lists, 20u);
    EXPECT_GE(back, 10u);
}

// Lists of brands and price names made of the pieces that once broke the round trip (a
// formula's first character, an apostrophe, blanks inside and at the start of a brand, quotes,
// separators, accents, names in another letter case, three decimals): each must come back.
// One in four has one record that no table gives back exactly, which export must refuse,
// naming its line.
TEST(RoundTripProperty, GeneratedListsComeBackOrExportRefusesTheRecordThatCannot) {
    const std::vector<std::string> brandStarts = {"Rose",
                                                  "Maison C\xC3\xA9landrine",
                                                  "Oakhurst, Wendlebury",
                                                  "\"Best\"",
                                                  "=cmd|'/c calc'!A0",
                                                  "+1",
                                                  "-2+3",
                                                  "@SUM(1)",
                                                  "'",
                                                  "''",
                                                  "1,250",
                                                  "$5",
                                                  ";",
                                                  "\xC3\x83\xC2\xA9",
                                                  "Brand"};
    const std::vector<std::string> brandMore = {" ",  "\t",           "\xC2\xA0", " Fern",
                                                "'s", "\"",           ",",        ";x",
                                                "=",  "\xE2\x82\xAC", "Plate",    "Butter"};
    const std::vector<std::string> names = {"Plate",
                                            "Butter Plate",
                                            "Soup Bowl",
                                            "Cup",
                                            "Saucer",
                                            "Platter",
                                            "Complete Place Setting",
                                            "plate",
                                            "CUP",
                                            "Gravy Boat",
                                            "gravy boat",
                                            "=Tea",
                                            "'Lid",
                                            "Th\xC3\xA9",
                                            "-",
                                            "@x",
                                            "Lid;1",
                                            "a\"b",
                                            "Butter"};
    const std::vector<std::string> unfitBrands = {"", " ", "\t", "\xC2\xA0", " \xE2\x80\xAF "};
    const std::vector<std::string> unfitNames = {"",      " ",     "Gravy ",     " Cup",
                                                 "brand", "BRAND", "\xC2\xA0Lid"};
    std::mt19937_64 random(20240105);
    const auto pick = [&](const auto& from) { return from[random() % from.size()]; };
    const auto price = [&] {
        const std::int64_t units[] = {
            static_cast<std::int64_t>(1 + random() % 100000) * 100,  // cents
            static_cast<std::int64_t>(1 + random() % 100000) * 10,   // three decimals
            static_cast<std::int64_t>(1 + random() % 100000),        // four
            static_cast<std::int64_t>(1 + random() % 1000) * 1000000000000,
        };
        const Currency value = Currency::FromUnits(units[random() % 4]);
        return random() % 2 ? PriceText(value) : value.ToPlainText();
    };
    const auto line = [](const std::string& brand, const std::string& name,
                         const std::string& priceText) {
        std::string text = "\"";
        for (const char c : brand) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += "\",\"";
        for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        return text + "\"," + priceText + "\r\n";
    };
    std::size_t exported = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<std::string> pool(1 + random() % 6);
        for (std::string& brand : pool) {
            brand = (random() % 10 == 0 ? " " : "") + pick(brandStarts);
            for (std::size_t more = random() % 3; more > 0; --more) brand += pick(brandMore);
        }
        std::string list, brand = pool.front();
        std::set<std::string> keys;  // brand and name joined, as the program keys a price
        std::vector<std::pair<std::string, std::string>> written;
        for (std::size_t records = 1 + random() % 30; records > 0; --records) {
            if (random() % 10 < 3) brand = pick(pool);
            const std::string name = pick(names);
            if (!keys.insert(brand + name).second) continue;
            list += line(brand, name, price());
            written.emplace_back(brand, name);
        }
        SCOPED_TRACE(list);
        if (random() % 4 != 0) {
            EXPECT_EQ(RoundTripOf(list), "");
            ++exported;
            continue;
        }
        // One record that no table gives back: at a line of its own, the others as they were.
        const std::size_t at = random() % (written.size() + 1);
        std::string unfit;
        switch (random() % 4) {
            case 0:
                unfit = line(pick(pool), "Lid " + std::to_string(n), random() % 2 ? "0" : "-1.50");
                break;
            case 1:
                unfit = line(pick(unfitBrands), "Plate", price());
                break;
            case 2:
                unfit = line(pick(pool), pick(unfitNames), price());
                break;
            default:  // a price given again, which the program refuses
                if (at == 0) continue;
                unfit = line(written[at - 1].first, written[at - 1].second, price());
                break;
        }
        std::size_t offset = 0;
        for (std::size_t i = 0; i < at; ++i) offset = list.find("\r\n", offset) + 2;
        list.insert(offset, unfit);
        const std::string refusal = RoundTripOf(list);
        EXPECT_NE(refusal.find("line " + std::to_string(at + 1)), std::string::npos)
            << refusal << "\n"
            << list;
    }
    EXPECT_GE(exported, 2000u);
}

}  // namespace
}  // namespace dishmere
