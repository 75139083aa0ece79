#include "tools/BrandChecks.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "catalogue/BrandPicture.h"
#include "catalogue/PriceTable.h"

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
            return "Windows reads it as a device name: CON, PRN, AUX, NUL, COM1-COM9 or "
                   "LPT1-LPT9, with any extension";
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

class PictureChecks {
    static constexpr std::string_view kGif = ".gif";
    static constexpr std::size_t kLongestFileName = 255;  // bytes, on the usual file systems

  public:
    PictureChecks(std::string folder, const PictureCheck& pictureCheck, ProblemList& problems)
        : folder_(std::move(folder)), pictureCheck_(pictureCheck), problems_(problems) {
        if (!folder_.empty() && folder_.back() != '/' && folder_.back() != '\\') folder_ += '/';
        std::error_code ec;
        realFolder_ = WithoutTrailingSeparator(
            fs::weakly_canonical(folder_.empty() ? fs::path(".") : PathOf(folder_), ec));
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
        const std::string path = folder_ + *name;
        const fs::path file = PathOf(path);
        const auto problem = [&](const std::string& what) {
            problems_.Add(Kind::Picture, line, [&] {
                return "the picture " + Quoted(*name) + " of the brand " + Quoted(brand) + what;
            });
        };
        const auto missing = [&] {
            if (const std::string other = OtherCase(*name); !other.empty()) {
                problem(" is missing; " + Quoted(other) +
                        " is there, but the name must match the brand's letter case exactly");
            } else {
                problem(" is missing; put it in " + folder_);
            }
        };
        // A name the folder's listing lacks is missing without a look of its own: a list of a
        // million brands and no pictures is not a million calls to the file system.
        List();
        if (listed_ && !names_.contains(*name)) {
            missing();
            return;
        }
        std::error_code ec;
        const fs::file_status link = fs::symlink_status(file, ec);
        if (link.type() == fs::file_type::none) {  // a name too long, a folder not entered
            problem(" cannot be looked at: " + ec.message());
            return;
        }
        const fs::file_status status = fs::status(file, ec);
        if (link.type() == fs::file_type::not_found) {
            missing();
            return;
        }
        if (fs::is_symlink(link)) {
            const fs::path target = fs::weakly_canonical(file, ec);
            if (status.type() == fs::file_type::not_found) {
                problem(" is a symbolic link to " + durable::Utf8Name(fs::read_symlink(file, ec)) +
                        ", which does not exist");
                return;
            }
            if (!ec && !Inside(target, realFolder_)) {
                problem(" is a symbolic link leading outside the data folder, to " +
                        durable::Utf8Name(target) + ": keep the pictures themselves in " + folder_);
            }
        }
        if (status.type() != fs::file_type::regular) {
            problem(std::string(" is ") + FileTypeName(status.type()) +
                    ", not a picture file; the program shows no picture for it");
            return;
        }
        if ((status.permissions() & fs::perms::others_read) == fs::perms::none) {
            problems_.Add(Kind::PictureAccess, line, [&] {
                return "other users cannot read the picture " + Quoted(*name) + " (mode " +
                       ModeText(status.permissions()) +
                       "), so the counter user sees none: chmod a+r \"" + path + "\"";
            });
        }
        switch (pictureCheck_(path).kind) {
            case PictureOutcome::Kind::Loads:
                break;
            case PictureOutcome::Kind::CutShort:
                problem(" is cut short (an incomplete copy?); the program shows no picture for it");
                break;
            case PictureOutcome::Kind::Unreadable:
                problem(" is no picture the program can read (no GIF, damaged, or too large)");
                break;
        }
    }

  private:
    // The names in the folder, read once. When the folder cannot be listed to its end (no
    // read permission), each picture is looked at on its own instead.
    void List() {
        if (triedListing_) return;
        triedListing_ = true;
        std::error_code ec;
        fs::directory_iterator it(folder_.empty() ? fs::path(".") : PathOf(folder_), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string file = durable::Utf8Name(it->path().filename());
            byFoldedName_.emplace(FoldedCase(file), file);
            names_.insert(std::move(file));
        }
        listed_ = !ec;
    }

    // A file of the folder whose name differs from `name` in letter case only, or nothing.
    std::string OtherCase(const std::string& name) {
        List();
        const auto found = byFoldedName_.find(FoldedCase(name));
        return found == byFoldedName_.end() ? std::string() : found->second;
    }

    std::string folder_;
    fs::path realFolder_;
    const PictureCheck& pictureCheck_;
    ProblemList& problems_;
    bool triedListing_ = false, listed_ = false;
    std::unordered_set<std::string> names_;
    std::map<std::string, std::string> byFoldedName_;
};

BrandChecks::BrandChecks(const std::string& dataDirectory, const PictureCheck& pictureCheck,
                         ProblemList& problems)
    : pictures_(std::make_unique<PictureChecks>(dataDirectory, pictureCheck, problems)),
      problems_(problems) {}

BrandChecks::~BrandChecks() = default;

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
