// The real host's picture loading (QtHostServices::LoadPictureFile / ClearPicture).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "app/files/PictureFile.h"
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
        QString path = folder_.filePath(name);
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
    // What is read, the picture's size, and the format the reader tells from the content.
    struct Case {
        const char* what;
        QString path;
        QSize size;
        QByteArray format;
    };
    const Case cases[] = {
        {"a sample brand picture", kSamplePicture, sampleSize, "gif"},
        {"a one-pixel GIF", Write("dot.gif", SmallGif(1, 1, 1, 1)), QSize(1, 1), "gif"},
        {"a GIF without its trailer", Write("NoTrailer.gif", SmallGif(1, 1, 1, 1).chopped(1)),
         QSize(1, 1), "gif"},
        {"an image larger than its screen, cut to the screen",
         Write("Overflow.gif", SmallGif(2, 2, 65535, 65535)), QSize(2, 2), "gif"},
        {"a GIF named .png", Write("Fern.png", sample), sampleSize, "gif"},
        {"a sample without its trailer", Write("Cut.gif", sample.chopped(1)), sampleSize, "gif"},
        {"a PNG", Write("Rose.png", SmallPng()), QSize(6, 4), "png"},
        {"a PNG named .gif", Write("Rose.gif", SmallPng()), QSize(6, 4), "png"},
        {"a name with a comma and an accent",
         Write("Harlow, Penwick & C\u00e9landrine.gif", sample), sampleSize, "gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QImage> picture = host_.LoadPictureFile(c.path);
        ASSERT_TRUE(picture.has_value());
        EXPECT_FALSE(picture->isNull());
        EXPECT_EQ(picture->size(), c.size);
        QByteArray format = "left over";
        EXPECT_TRUE(ReadPictureFile(c.path, kPictureAllocationLimitMiB, nullptr, &format));
        EXPECT_EQ(format, c.format);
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

// Reads the picture on a thread of its own: no value when the read has not returned within a
// long while (it is then left blocked, and a FIFO it waits on is opened once to let it go).
std::optional<bool> LoadsWithin(const QString& path, std::chrono::seconds patience) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> loaded = done->get_future();
    std::thread([done, path] { done->set_value(ReadPictureFile(path).has_value()); }).detach();
    if (loaded.wait_for(patience) == std::future_status::ready) return loaded.get();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
}

// Files that are no regular file: a FIFO would hold the window in open() (or feed it without
// end), a device never ends. Each is refused at once, also through a link.
TEST_F(HostPicture, OnlyRegularFilesAreOpenedAndNothingWaits) {
    const QString fifo = folder_.filePath("Pipe.gif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, folder_.filePath("Pipe Link.gif")));
    ASSERT_TRUE(QFile::link("/dev/zero", folder_.filePath("Zero.gif")));
    ASSERT_TRUE(QFile::link("/dev/urandom", folder_.filePath("Random.gif")));
    for (const char* name : {"Pipe.gif", "Pipe Link.gif", "Zero.gif", "Random.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadsWithin(folder_.filePath(name), std::chrono::seconds(10)), false);
    }
}

// A FIFO fed by a writer: nothing is read from it, so a writer with 200 MB gets no further
// than what the pipe holds without a reader.
TEST_F(HostPicture, AFedFifoIsNotRead) {
    const QString fifo = folder_.filePath("Fed.gif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> stop = false;
    std::atomic<qint64> written = 0;
    std::thread feeder([&] {
        QByteArray chunk = ReadAll(kSamplePicture);
        chunk.resize(qsizetype{1024} * 1024);
        int fd = -1;
        while (fd < 0 && !stop) {  // no reader yet: ENXIO
            fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (fd >= 0 && written < qint64{200} * 1024 * 1024) {
            const ssize_t n = ::write(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
            if (n > 0) {
                written += n;
            } else if (errno == EPIPE || stop) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (fd >= 0) ::close(fd);
    });
    const std::optional<bool> loaded = LoadsWithin(fifo, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer's last tries
    stop = true;
    feeder.join();
    EXPECT_EQ(loaded, false);
    EXPECT_LE(written, qint64{1024} * 1024) << "bytes the writer got into the pipe";
}

// The size limit holds for what is read: a picture padded to the limit loads, one byte more
// is refused, whatever the decoder would make of it.
TEST_F(HostPicture, TheSizeLimitHoldsForTheFile) {
    constexpr int kLimitMiB = 1;
    constexpr qsizetype kLimitBytes = qsizetype{kLimitMiB} * 1024 * 1024;
    const QByteArray gif = SmallGif(1, 1, 1, 1);
    QByteArray padded = gif;
    padded.resize(kLimitBytes, '\0');  // after the trailer: ignored by a reader
    const QString atLimit = Write("AtLimit.gif", padded);
    const QString overLimit = Write("OverLimit.gif", padded + '\0');
    const QString png = Write("Over.png", SmallPng().leftJustified(kLimitBytes + 1, '\0'));
    EXPECT_TRUE(ReadPictureFile(atLimit, kLimitMiB).has_value());
    EXPECT_FALSE(ReadPictureFile(overLimit, kLimitMiB).has_value());
    EXPECT_FALSE(ReadPictureFile(png, kLimitMiB).has_value());
    EXPECT_TRUE(ReadPictureFile(overLimit, kLimitMiB + 1).has_value());
}

}  // namespace
}  // namespace dishmere
