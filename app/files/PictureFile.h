#pragma once

#include <optional>

#include <QImage>
#include <QString>

namespace dishmere {

// Why a picture file gave no picture.
enum class PictureFault {
    None,
    NotThere,    // missing, or not a regular file (a FIFO, a device, a folder)
    TooLarge,    // the file, or the image once decoded, is over the limit
    CutShort,    // a GIF whose data ends before the end of its first image
    Unreadable,  // no picture Qt can read
};

// Pictures whose file or decoded image would need more than this are refused as unreadable.
inline constexpr int kPictureAllocationLimitMiB = 64;

// The picture in the file, whatever format its name suggests. No value when the file is
// missing, is not a regular file (a FIFO, a device, a folder), is larger than the limit, is no
// readable picture, is a GIF cut short before the end of its first image, or would need more
// than the limit once decoded. It never waits on what it opens. Used by the host and by the admin
// command's price list check, so both judge a brand's picture alike.
// When `fault` is given, it says why there is no picture (None when there is one). When
// `format` is given, it is the format the reader found in the content, whatever the name says
// ("gif", "png", ...; empty when it found none).
std::optional<QImage> ReadPictureFile(const QString& path,
                                      int allocationLimitMiB = kPictureAllocationLimitMiB,
                                      PictureFault* fault = nullptr, QByteArray* format = nullptr);

}  // namespace dishmere
