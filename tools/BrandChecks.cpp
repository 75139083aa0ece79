#include "tools/BrandChecks.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "catalogue/BrandPicture.h"
#include "catalogue/PriceTable.h"
#include "tools/AccessChecks.h"

namespace dishmere::pricecheck {

namespace {

namespace fs = std::filesystem;

const char* FileTypeName(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return "no regular file";
    }
}

bool Inside(const fs::path& path, const fs::path& folder) {
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && rest != path.end();
}

// Why a brand cannot name its picture file, as the report says it.
const char* FaultText(PictureNameFault fault) {
    switch (fault) {
        case PictureNameFault::Colon:
            return "it holds a colon, which Windows reads as a drive or a stream";
        case PictureNameFault::DeviceName:
            return "Windows reads it as a device name: CON, PRN, AUX, NUL, COM1-COM9, "
                   "LPT1-LPT9, COM and LPT with the superscripts 1-3, CONIN$ or CONOUT$, in any "
                   "case and with any extension";
        case PictureNameFault::Character:
            return "it holds a character that Windows file names cannot hold: < > \" | ? * or "
                   "a control character";
        case PictureNameFault::Separator:
        case PictureNameFault::None:
            break;
    }
    return "it holds a path separator or a NUL";
}

// Letters of ASCII in lower case: the other letters of a name stay as they are.
std::string FoldedCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

}  // namespace

std::string_view PriceNameOfBit(std::size_t bit) {
    return bit < 6 ? kPieceNames[bit] : kCompletePlaceSetting;
}

// A folder the pictures are looked for in: its name as given, with a separator at its end, the
// real folder it stands for, and the names in it, read once.
class PictureFolder {
  public:
    explicit PictureFolder(std::string name) : name_(std::move(name)) {
        if (!name_.empty() && name_.back() != '/' && name_.back() != '\\') name_ += '/';
        std::error_code ec;
        real_ = WithoutTrailingSeparator(fs::weakly_canonical(Path(), ec));
    }
    const std::string& name() const { return name_; }
    const fs::path& real() const { return real_; }
    fs::path Path() const { return name_.empty() ? fs::path(".") : PathOf(name_); }

    // Whether the folder may hold the file: it is in the listing, or the folder cannot be listed
    // to its end (no read permission), so that each picture is looked at on its own. A name the
    // listing lacks is missing without a look of its own: a list of a million brands and no
    // pictures is not a million calls to the file system.
    bool MayHold(const std::string& file) {
        List();
        return !listed_ || names_.contains(file);
    }

    // A file of the folder whose name differs from `name` in letter case only, or nothing.
    std::string OtherCase(const std::string& file) {
        List();
        const auto found = byFoldedName_.find(FoldedCase(file));
        return found == byFoldedName_.end() ? std::string() : found->second;
    }

  private:
    void List() {
        if (triedListing_) return;
        triedListing_ = true;
        std::error_code ec;
        fs::directory_iterator it(Path(), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string file = durable::Utf8Name(it->path().filename());
            byFoldedName_.emplace(FoldedCase(file), file);
            names_.insert(std::move(file));
        }
        listed_ = !ec;
    }

    std::string name_;
    fs::path real_;
    bool triedListing_ = false, listed_ = false;
    std::unordered_set<std::string> names_;
    std::map<std::string, std::string> byFoldedName_;
};

class PictureChecks {
    static constexpr std::string_view kGif = ".gif";
    static constexpr std::size_t kLongestFileName = 255;  // bytes, on the usual file systems

  public:
    PictureChecks(const std::string& folder, const std::string& publishedTo,
                  const PictureCheck& pictureCheck, ChangeableChecks& changeable,
                  ProblemList& problems)
        : folder_(folder),
          pictureCheck_(pictureCheck),
          changeable_(changeable),
          problems_(problems) {
        if (!publishedTo.empty()) dataFolder_.emplace(publishedTo);
    }

    void Check(std::string_view brand, std::size_t line) {
        if (brand.size() + kGif.size() > kLongestFileName) {
            problems_.Add(Kind::PictureName, line, [&] {
                return "the picture name of the brand " + Quoted(brand) + " is " +
                       std::to_string(brand.size() + kGif.size()) +
                       " bytes long, longer than a file name can be (" +
                       std::to_string(kLongestFileName) + "); it is listed, but shows no picture";
            });
            return;
        }
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name) {
            problems_.Add(Kind::PictureName, line, [&] {
                return "the brand " + Quoted(brand) +
                       " cannot name a picture file in the data folder (" +
                       FaultText(BrandPictureNameFault(brand)) +
                       "); it is listed, but shows no picture";
            });
            return;
        }
        const Picture picture{brand, *name, line};
        if (folder_.MayHold(*name) && Look(folder_, picture, !dataFolder_)) return;
        const std::string other = folder_.OtherCase(*name);
        const std::string otherCase =
            other.empty() ? std::string()
                          : "; " + Quoted(other) +
                                " is there, but the name must match the brand's letter case "
                                "exactly";
        if (!dataFolder_) {
            Problem(picture,
                    " is missing" + (other.empty() ? "; put it in " + folder_.name() : otherCase));
            return;
        }
        // A list to be published: the data folder's picture, which publish keeps, stands in.
        if (dataFolder_->MayHold(*name) && Look(*dataFolder_, picture, true)) {
            if (!other.empty()) {
                Problem(picture, " is missing" + otherCase + "; publish keeps the one in " +
                                     dataFolder_->name() + " instead");
            } else if (kept_++ == 0) {
                firstKept_ = {std::string(brand), *name, line};
            }
            return;
        }
        problems_.Add(Kind::PictureNowhere, line, [&] {
            return "the picture " + Quoted(*name) + " of the brand " + Quoted(brand) +
                   " is missing" + (other.empty() ? "; put it in " + folder_.name() : otherCase) +
                   " (the data folder " + dataFolder_->name() +
                   " has none either, so publish refuses the list)";
        });
    }

    void Finish() {
        if (kept_ == 0) return;
        const Kept& first = firstKept_;
        if (kept_ == 1) {
            problems_.Add(Kind::PicturesKept, first.line, [&] {
                return "the picture " + Quoted(first.name) + " of the brand " +
                       Quoted(first.brand) + " is not in " + folder_.name() +
                       "; publish keeps the one in the data folder " + dataFolder_->name();
            });
            return;
        }
        problems_.Add(Kind::PicturesKept, 0, [&] {
            return "the pictures of " + std::to_string(kept_) + " brands are not in " +
                   folder_.name() + " (the first: " + Quoted(first.name) + ", line " +
                   std::to_string(first.line) + "); publish keeps those in the data folder " +
                   dataFolder_->name();
        });
    }

  private:
    struct Picture {
        std::string_view brand;
        std::string name;
        std::size_t line = 0;
    };

    void Problem(const Picture& picture, const std::string& what) {
        problems_.Add(Kind::Picture, picture.line, [&] {
            return "the picture " + Quoted(picture.name) + " of the brand " +
                   Quoted(picture.brand) + what;
        });
    }

    // Looks at the picture in `folder`, as the program would load it there, and says what is
    // wrong with it; false when nothing stands there. `readByCounters`: the counter user reads
    // it there, so what others may read or change of it counts.
    bool Look(PictureFolder& folder, const Picture& picture, bool readByCounters) {
        const std::string path = folder.name() + picture.name;
        const fs::path file = PathOf(path);
        std::error_code ec;
        const fs::file_status link = fs::symlink_status(file, ec);
        if (link.type() == fs::file_type::not_found) return false;
        if (link.type() == fs::file_type::none) {  // a name too long, a folder not entered
            Problem(picture, " cannot be looked at: " + ec.message());
            return true;
        }
        const fs::file_status status = fs::status(file, ec);
        if (fs::is_symlink(link)) {
            const fs::path target = fs::weakly_canonical(file, ec);
            if (status.type() == fs::file_type::not_found) {
                Problem(picture, " is a symbolic link to " +
                                     durable::Utf8Name(fs::read_symlink(file, ec)) +
                                     ", which does not exist");
                return true;
            }
            if (!ec && !Inside(target, folder.real())) {
                Problem(picture, " is a symbolic link leading outside the data folder, to " +
                                     durable::Utf8Name(target) +
                                     ": keep the pictures themselves in " + folder.name());
            }
        }
        if (status.type() != fs::file_type::regular) {
            Problem(picture, std::string(" is ") + FileTypeName(status.type()) +
                                 ", not a picture file; the program shows no picture for it");
            return true;
        }
        if (readByCounters) {
            if ((status.permissions() & fs::perms::others_read) == fs::perms::none) {
                problems_.Add(Kind::PictureAccess, picture.line, [&] {
                    return "other users cannot read the picture " + Quoted(picture.name) +
                           " (mode " + ModeText(status.permissions()) +
                           "), so the counter user sees none: chmod a+r \"" + path + "\"";
                });
            }
            // Whether others could change it is the data folder's own check.
            if (!dataFolder_) changeable_.Check(path, picture.line);
        }
        switch (pictureCheck_(path).kind) {
            case PictureOutcome::Kind::Loads:
                break;
            case PictureOutcome::Kind::CutShort:
                Problem(picture,
                        " is cut short (an incomplete copy?); the program shows no picture for it");
                break;
            case PictureOutcome::Kind::Unreadable:
                Problem(picture,
                        " is no picture the program can read (no GIF, damaged, or too large)");
                break;
            case PictureOutcome::Kind::Unopened:
                Problem(picture,
                        " cannot be opened by the user running this check, so whether it loads "
                        "was not checked");
                break;
        }
        return true;
    }

    PictureFolder folder_;
    std::optional<PictureFolder> dataFolder_;  // for a list to be published
    const PictureCheck& pictureCheck_;
    ChangeableChecks& changeable_;
    ProblemList& problems_;
    struct Kept {
        std::string brand, name;
        std::size_t line = 0;
    };
    std::size_t kept_ = 0;  // pictures that publish keeps in the data folder
    Kept firstKept_;
};

BrandChecks::BrandChecks(const std::string& dataDirectory, const PictureCheck& pictureCheck,
                         const std::string& publishedTo, ChangeableChecks& changeable,
                         ProblemList& problems)
    : pictures_(std::make_unique<PictureChecks>(dataDirectory, publishedTo, pictureCheck,
                                                changeable, problems)),
      problems_(problems) {}

BrandChecks::~BrandChecks() = default;

void BrandChecks::Finish() { pictures_->Finish(); }

void BrandChecks::Check(std::string_view brand, std::size_t line, std::uint8_t names) {
    if (names != (1u << kNames) - 1) {
        problems_.Add(Kind::MissingPrices, line, [&] {
            std::string missing;
            for (std::size_t bit = 0; bit < kNames; ++bit) {
                if (names & (1u << bit)) continue;
                missing += (missing.empty() ? "" : ", ") + Quoted(PriceNameOfBit(bit));
            }
            return "the brand " + Quoted(brand) + " has no price for " + missing +
                   ", so no order of it can be priced";
        });
    }
    pictures_->Check(brand, line);
}

}  // namespace dishmere::pricecheck
