// The real host's picture loading (QtHostServices::LoadPictureFile / ClearPicture).

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "app/qthost/QtHostServices.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

const QString kSamplePicture = QStringLiteral(DISHMERE_SAMPLE_DATA_DIR "/Marrowby Ivy.gif");

QByteArray Little16(int value) {
    return QByteArray(1, static_cast<char>(value & 0xFF)) +
           QByteArray(1, static_cast<char>((value >> 8) & 0xFF));
}

// A GIF with a two-colour table whose logical screen and single image are of the given sizes;
// its image data encodes one pixel, the rest is left to the decoder's background.
QByteArray SmallGif(int screenWidth, int screenHeight, int imageWidth, int imageHeight) {
    QByteArray gif("GIF89a");
    gif += Little16(screenWidth) + Little16(screenHeight);
    gif += QByteArray::fromHex("800000");        // global colour table of 2, background 0
    gif += QByteArray::fromHex("ffffff000000");  // white, black
    gif += QByteArray::fromHex("2c00000000");    // image at (0, 0)
    gif += Little16(imageWidth) + Little16(imageHeight);
    gif += QByteArray::fromHex("00");          // no local table, not interlaced
    gif += QByteArray::fromHex("0202440100");  // LZW size 2, one block: clear, 1, end
    gif += QByteArray::fromHex("3b");          // trailer
    return gif;
}

// A small PNG of several colours.
QByteArray SmallPng() {
    QImage image(6, 4, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(40 * x, 60 * y, 90));
    }
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    return png.data();
}

using testing::ReadAll;

class HostPicture : public ::testing::Test {
  protected:
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = folder_.filePath(name);
        EXPECT_TRUE(testing::WriteAll(path, bytes));
        return path;
    }

    QTemporaryDir folder_;
    QtHostServices host_;
};

TEST_F(HostPicture, ReadablePicturesLoadWhateverTheirName) {
    const QByteArray sample = ReadAll(kSamplePicture);
    ASSERT_GT(sample.size(), 13) << kSamplePicture.toStdString();
    // The logical screen size from the sample's own header.
    const QSize sampleSize(static_cast<uchar>(sample[6]) | static_cast<uchar>(sample[7]) << 8,
                           static_cast<uchar>(sample[8]) | static_cast<uchar>(sample[9]) << 8);
    struct Case {
        const char* what;
        QString path;
        QSize size;
    };
    const Case cases[] = {
        {"a sample brand picture", kSamplePicture, sampleSize},
        {"a one-pixel GIF", Write("dot.gif", SmallGif(1, 1, 1, 1)), QSize(1, 1)},
        {"a GIF without its trailer", Write("NoTrailer.gif", SmallGif(1, 1, 1, 1).chopped(1)),
         QSize(1, 1)},
        {"an image larger than its screen, cut to the screen",
         Write("Overflow.gif", SmallGif(2, 2, 65535, 65535)), QSize(2, 2)},
        {"a GIF named .png", Write("Fern.png", sample), sampleSize},
        {"a sample without its trailer", Write("Cut.gif", sample.chopped(1)), sampleSize},
        {"a PNG", Write("Rose.png", SmallPng()), QSize(6, 4)},
        {"a name with a comma and an accent",
         Write("Harlow, Penwick & C\u00e9landrine.gif", sample), sampleSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QImage> picture = host_.LoadPictureFile(c.path);
        ASSERT_TRUE(picture.has_value());
        EXPECT_FALSE(picture->isNull());
        EXPECT_EQ(picture->size(), c.size);
    }
    // The sample's pattern came through, not a flat background.
    const QImage picture = *host_.LoadPictureFile(kSamplePicture);
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) colours.insert(picture.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8);
}

TEST_F(HostPicture, MissingAndUnreadableFilesFailWithoutCrashing) {
    const QByteArray sample = ReadAll(kSamplePicture);
    ASSERT_GT(sample.size(), 100);
    QDir(folder_.path()).mkdir("Folder.gif");
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"missing file", folder_.filePath("Missing.gif")},
        {"missing folder", folder_.filePath("no/such/folder/Rose.gif")},
        {"a folder", folder_.filePath("Folder.gif")},
        {"zero bytes", Write("Empty.gif", {})},
        {"text named .gif", Write("Text.gif", "Brand,Plate,12.50\r\n")},
        {"only the signature", Write("Signature.gif", sample.left(6))},
        {"cut inside the header", Write("Header.gif", sample.left(20))},
        {"cut after the colour table", Write("BeforeImage.gif", sample.left(13 + 3 * 64))},
        {"cut in the middle of the image data", Write("Half.gif", sample.left(sample.size() / 2))},
        {"cut just before the end of the image data", Write("Nearly.gif", sample.chopped(2))},
        {"screen of 65535 x 65535", Write("Bomb.gif", SmallGif(65535, 65535, 65535, 65535))},
        {"screen of 65535 x 65535 around a one-pixel image",
         Write("BigScreen.gif", SmallGif(65535, 65535, 1, 1))},
        {"screen just over the size limit (4200 x 4200 x 4 bytes)",
         Write("OverLimit.gif", SmallGif(4200, 4200, 1, 1))},
        {"a PNG cut in half", Write("Half.png", SmallPng().left(SmallPng().size() / 2))},
        {"empty path", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(host_.LoadPictureFile(c.path).has_value());
    }
}

}  // namespace
}  // namespace dishmere
