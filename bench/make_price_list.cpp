// Writes a price list of N brands in the canonical form (quoted brand and price name, plain
// price, CR LF), seven records a brand, to a file:
//
//   make_price_list BRANDS OUTPUT
//
// Brand names are made of makers' names and pattern names the way a shop's catalogue reads:
// some carry a comma ("Oakhurst, Wendlebury & Co. Larch"), some accents ("Maison Célandrine
// Mélodie"), some double quotes ('Farrowdale "Best" Thistle', written with doubled quotes
// inside the quoted field). Every brand is distinct, so no key repeats. The output depends
// only on BRANDS.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/Currency.h"
#include "catalogue/PriceList.h"

namespace {

constexpr std::string_view kMakers[] = {
    "Brackenholt", "Quillmoor",  "Copperwick",  "Thistlecombe", "Wendlebury", "Marrowby",
    "Ashcombe",    "Farrowdale", "Kettleburn",  "Pennistone",   "Larkspur",   "Hollowmere",
    "Stourbridge", "Elmsworth",  "Garrowby",    "Ravensholt",   "Tillingham", "Oakhurst",
    "Brindlecote", "Somerleigh", "Westerhall",  "Coldharbour",  "Fernleigh",  "Mallowfield",
    "Dunstable",   "Harrowgate", "Linthwaite",  "Northwold",    "Pevensey",   "Rushmere",
    "Saltcote",    "Tewkesbury", "Upperthorne", "Whitcombe",    "Yarrowby",   "Bellingham",
    "Carrowmore",  "Dovecote",   "Evershot",    "Glenrothes"};
constexpr std::string_view kFrenchHouses[] = {
    "Maison Célandrine",  "Atelier Bérénice", "Faïencerie Lémery", "Maison Hélène",
    "Porcelaine Désirée", "Maison Gérôme",    "Atelier Noël",      "Manufacture Séverine"};
constexpr std::string_view kPatterns[] = {
    "Fern",     "Azure",    "Garden",   "Gilt",     "Frost",    "Ivy",      "Rose",     "Meadow",
    "Willow",   "Heather",  "Primrose", "Laurel",   "Cobalt",   "Damask",   "Bramble",  "Thistle",
    "Lavender", "Orchard",  "Harebell", "Juniper",  "Marigold", "Peony",    "Saffron",  "Sorrel",
    "Wisteria", "Acorn",    "Bluebell", "Camellia", "Clover",   "Foxglove", "Hawthorn", "Holly",
    "Larch",    "Magnolia", "Myrtle",   "Poppy",    "Rowan",    "Sage",     "Tansy",    "Verbena",
    "Yew",      "Zinnia",   "Amber",    "Celadon",  "Ivory",    "Pearl",    "Sapphire", "Emerald",
    "Garnet",   "Onyx"};
constexpr std::string_view kFrenchPatterns[] = {"Rosée",   "Été",    "Fête", "Élégance",
                                                "Crème",   "Bleuté", "Doré", "Pâquerette",
                                                "Mélodie", "Brûlée"};
constexpr std::string_view kEditions[] = {"",          " Royal",   " Bone",     " Classic",
                                          " Heritage", " Edge",    " Regency",  " Country",
                                          " Platinum", " Cottage", " Imperial", " Sovereign"};
constexpr std::string_view kNicknames[] = {"Royal", "Old Country", "Blue", "Crown", "Best"};
constexpr std::string_view kFirms[] = {" & Sons", " & Daughters", " & Co.", " Brothers"};

// A small deterministic generator, so the file is the same on every machine.
class Random {
  public:
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    template <std::size_t N>
    std::string_view Pick(const std::string_view (&words)[N]) {
        return words[Next() % N];
    }
    std::int64_t Between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(Next() % static_cast<std::uint32_t>(high - low + 1));
    }

  private:
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::string MakeBrandName(Random& random) {
    std::string name;
    const std::uint32_t kind = random.Next() % 100;
    if (kind < 10) {  // accents
        name.append(random.Pick(kFrenchHouses)).append(" ").append(random.Pick(kFrenchPatterns));
    } else if (kind < 20) {  // a comma: a firm of two makers
        name.append(random.Pick(kMakers)).append(", ").append(random.Pick(kMakers));
        name.append(random.Pick(kFirms)).append(" ").append(random.Pick(kPatterns));
    } else if (kind < 25) {  // double quotes
        name.append(random.Pick(kMakers)).append(" \"").append(random.Pick(kNicknames));
        name.append("\" ").append(random.Pick(kPatterns));
    } else {
        name.append(random.Pick(kMakers)).append(" ").append(random.Pick(kPatterns));
        name.append(random.Pick(kEditions));
    }
    return name;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: make_price_list BRANDS OUTPUT\n";
        return 2;
    }
    char* end = nullptr;
    const unsigned long long brands = std::strtoull(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || brands == 0) {
        std::cerr << "make_price_list: BRANDS must be a positive number\n";
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "make_price_list: cannot write " << argv[2] << "\n";
        return 1;
    }

    Random random;
    // How often each name came up; a name seen before gets a series number, so all differ.
    std::unordered_map<std::string, unsigned> seen;
    std::string text;
    for (unsigned long long i = 0; i < brands; ++i) {
        std::string brand = MakeBrandName(random);
        const unsigned repeat = seen[brand]++;
        if (repeat > 0) brand += " Series " + std::to_string(repeat + 1);

        // Piece prices in cents; the place setting a little under the sum of its five pieces.
        const std::int64_t plate = random.Between(900, 12000);
        const std::int64_t butterPlate = plate / 2 + random.Between(0, 400);
        const std::int64_t soupBowl = plate * 3 / 4 + random.Between(0, 600);
        const std::int64_t cup = plate * 3 / 5 + random.Between(0, 500);
        const std::int64_t saucer = plate * 2 / 5 + random.Between(0, 300);
        const std::int64_t platter = plate * 3 + random.Between(0, 5000);
        const std::int64_t placeSetting =
            (plate + butterPlate + soupBowl + cup + saucer) * random.Between(80, 95) / 100;
        const std::int64_t prices[7] = {plate,  butterPlate, soupBowl,    cup,
                                        saucer, platter,     placeSetting};
        for (std::size_t p = 0; p < 7; ++p) {
            const std::string_view priceName =
                p < 6 ? dishmere::kPieceNames[p] : dishmere::kCompletePlaceSetting;
            text += dishmere::FormatPriceRecord(brand, priceName,
                                                dishmere::Currency::FromUnits(prices[p] * 100));
        }
        if (text.size() > (1u << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
    out.close();
    if (!out) {
        std::cerr << "make_price_list: writing " << argv[2] << " failed\n";
        return 1;
    }
    return 0;
}
