#include "app/files/PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QPixelFormat>

#include "app/files/Files.h"

namespace dishmere {

namespace {

bool IsGif(const QByteArray& start) { return start == "GIF87a" || start == "GIF89a"; }

// Walks the blocks of a GIF up to the end of its first image's data: true when all of it is
// there. (The trailer after it may be missing; the pixels are Qt's business.)
bool FirstGifImageIsComplete(const QByteArray& gif) {
    const qsizetype size = gif.size();
    const auto byte = [&gif](qsizetype at) { return static_cast<unsigned char>(gif[at]); };
    const auto colourTableBytes = [](unsigned flags) -> qsizetype {
        return (flags & 0x80u) != 0 ? 3 * (qsizetype{2} << (flags & 0x07u)) : 0;
    };
    // Data sub-blocks: a length byte and that many bytes, until a zero length.
    const auto skipSubBlocks = [&](qsizetype& at) {
        while (at < size) {
            const unsigned length = byte(at++);
            if (length == 0) return true;
            at += length;
        }
        return false;
    };
    constexpr qsizetype kHeaderBytes = 13;  // signature and logical screen descriptor
    if (size < kHeaderBytes) return false;
    qsizetype at = kHeaderBytes + colourTableBytes(byte(10));
    while (at < size) {
        switch (byte(at++)) {
            case 0x21:  // extension: label, then sub-blocks
                ++at;
                if (!skipSubBlocks(at)) return false;
                break;
            case 0x2C: {  // image descriptor, local colour table, LZW code size, sub-blocks
                constexpr qsizetype kDescriptorBytes = 9;
                if (at + kDescriptorBytes > size) return false;
                at += kDescriptorBytes + colourTableBytes(byte(at + kDescriptorBytes - 1)) + 1;
                return skipSubBlocks(at);
            }
            default:  // the trailer before any image, or no GIF block at all
                return false;
        }
    }
    return false;
}

// What the decoded image would take: a format the header does not tell is counted at 32 bits
// a pixel, which is what Qt decodes a GIF to.
qint64 DecodedBytes(QSize size, QImage::Format format) {
    const qint64 bitsPerPixel =
        format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    return qint64{size.width()} * size.height() * bitsPerPixel / 8;
}

}  // namespace

std::optional<QImage> ReadPictureFile(const QString& path, int allocationLimitMiB,
                                      PictureFault* fault, QByteArray* format) {
    PictureFault ignored = PictureFault::None;
    PictureFault& why = fault != nullptr ? *fault : ignored;
    const auto none = [&why](PictureFault reason) -> std::optional<QImage> {
        why = reason;
        return std::nullopt;
    };
    why = PictureFault::None;
    if (format != nullptr) format->clear();
    const qint64 limitBytes = qint64{allocationLimitMiB} * 1024 * 1024;
    // Only a regular file: a FIFO would hold the window in open() or feed it without end, and
    // a device is no picture.
    QFile file;
    if (!OpenRegularFile(path, file)) return none(PictureFault::NotThere);
    // The limit holds for what is read too. The size says at once; a file that turns out
    // longer than it said while it is read (one being written, say) is no readable picture.
    const qint64 expected = file.size();
    if (expected > limitBytes) return none(PictureFault::TooLarge);
    QBuffer content;
    content.setData(file.read(expected + 1));
    if (content.size() != expected) return none(PictureFault::Unreadable);
    // Qt shows as much of a cut GIF as it has; a picture cut short is no readable picture.
    if (IsGif(content.data().left(6)) && !FirstGifImageIsComplete(content.data())) {
        return none(PictureFault::CutShort);
    }
    content.open(QIODevice::ReadOnly);
    QImageReader reader(&content);
    reader.setDecideFormatFromContent(true);
    if (format != nullptr) *format = reader.format();
    // Qt's own allocation limit is one setting for the whole process, so this reader's limit
    // is checked here: on the size the header declares, before anything is decoded, and on
    // the decoded image, for formats whose header does not tell.
    if (const QSize declared = reader.size();
        declared.isValid() && DecodedBytes(declared, reader.imageFormat()) > limitBytes) {
        return none(PictureFault::TooLarge);
    }
    QImage picture = reader.read();
    if (picture.isNull()) return none(PictureFault::Unreadable);
    if (picture.sizeInBytes() > limitBytes) return none(PictureFault::TooLarge);
    return picture;
}

}  // namespace dishmere
