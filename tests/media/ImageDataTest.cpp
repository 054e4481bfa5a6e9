#include "media/ImageData.h"

#include "media/ImageLimits.h"
#include "support/ImageFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pegwillow {
namespace {

namespace Fixtures = testing::ImageFixtures;

// A PNG stored without compression, which encoding it again would not keep.
QByteArray storedPNG(QSize size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(0);
    EXPECT_TRUE(writer.write(Fixtures::screenshot(size)));
    return bytes;
}

class ImageDataTest : public ::testing::Test {
protected:
    QByteArray fileBytes(const QString& name, const std::function<bool(const QString&)>& write) {
        const QString file = dir.filePath(name);
        EXPECT_TRUE(write(file));
        return Fixtures::readBytes(file);
    }
    QByteArray written(const QImage& image, const char* format) {
        return fileBytes(QStringLiteral("image.%1").arg(Fixtures::extension(format)),
                         [&](const QString& file) { return Fixtures::write(image, file, format, 90); });
    }
    QTemporaryDir dir;
};

TEST_F(ImageDataTest, EveryFormatDecodesByItsContentWithOrientationApplied) {
    const QImage picture = Fixtures::screenshot({64, 48});
    for (const char* format : {"png", "jpeg", "gif", "webp", "tiff", "heic", "bmp"}) {
        SCOPED_TRACE(format);
        const QByteArray bytes =
            QByteArray(format) == "bmp" ? Fixtures::encoded(picture, "BMP") : written(picture, format);
        const std::optional<QImage> image = decodedImage(bytes);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), picture.size());
    }
    // Orientation 6: stored 64 x 48, shown turned a quarter clockwise.
    const QByteArray turned = fileBytes("turned.jpg", [&](const QString& file) {
        return Fixtures::writeJpegWithOrientation(picture, file, 6);
    });
    const std::optional<QImage> image = decodedImage(turned);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(48, 64));
    const std::optional<QByteArray> png = pngData(turned, KeptPNG::decoded);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(QImage::fromData(*png, "png").size(), QSize(48, 64));
}

TEST_F(ImageDataTest, APngIsKeptByteForByteAndOthersAreEncoded) {
    const QByteArray png = storedPNG({80, 60});
    for (const KeptPNG kept : {KeptPNG::decoded, KeptPNG::headerOnly}) {
        SCOPED_TRACE(int(kept));
        EXPECT_EQ(pngData(png, kept), png);
        EXPECT_NE(encodedPNG(*decodedImage(png)), png) << "so that the check above could fail";
        for (const char* format : {"jpeg", "heic", "tiff"}) {
            SCOPED_TRACE(format);
            const std::optional<QByteArray> converted =
                pngData(written(Fixtures::photo({80, 60}), format), kept);
            ASSERT_TRUE(converted.has_value());
            EXPECT_TRUE(converted->startsWith("\x89PNG\r\n\x1a\n"));
            EXPECT_EQ(QImage::fromData(*converted, "png").size(), QSize(80, 60));
        }
    }
}

TEST_F(ImageDataTest, WhatIsNoWholeImageWithinTheLimitsIsRefused) {
    const QByteArray jpeg = written(Fixtures::photo({200, 150}), "jpeg");
    const QByteArray png = storedPNG({200, 150});
    QByteArray padded = png;
    padded.resize(ImageLimits::maxBytes + 1, '\0'); // after IEND: readers ignore it, the limit does not
    struct Case {
        const char* name;
        QByteArray data;
        bool keptOnItsHeader; // taken with KeptPNG::headerOnly
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"text", "not an image at all", false},
        {"a JPEG without its end", jpeg.left(jpeg.size() - 2), false},
        {"half a JPEG", jpeg.left(jpeg.size() / 2), false},
        {"half a PNG", png.left(png.size() / 2), true},
        {"a PNG header of 400 x 300 with one row",
         fileBytes("short.png", [](const QString& f) { return Fixtures::writePngHeader(f, 400, 300); }),
         true},
        {"a PNG header of 10000 x 8001",
         fileBytes("tall.png", [](const QString& f) { return Fixtures::writePngHeader(f, 10000, 8001); }),
         false},
        {"a PNG of 64 MiB + 1 bytes", padded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodedImage(c.data).has_value());
        EXPECT_FALSE(pngData(c.data, KeptPNG::decoded).has_value());
        EXPECT_EQ(pngData(c.data, KeptPNG::headerOnly).has_value(), c.keptOnItsHeader);
    }
}

TEST_F(ImageDataTest, ThePixelLimitIsInclusive) {
    for (const QSize size : {QSize(10000, 8000), QSize(10000, 8001)}) {
        SCOPED_TRACE(std::to_string(size.height()));
        const QByteArray grey =
            fileBytes("grey.png", [&](const QString& f) { return Fixtures::writeGreyPng(f, size); });
        const bool within = size.height() == 8000;
        EXPECT_EQ(pngData(grey, KeptPNG::decoded).has_value(), within);
        EXPECT_EQ(pngData(grey, KeptPNG::headerOnly).has_value(), within);
    }
}

TEST(EncodedPNGTest, ANullImageHasNoPNG) {
    EXPECT_FALSE(encodedPNG(QImage()).has_value());
    const std::optional<QByteArray> png = encodedPNG(Fixtures::screenshot({10, 8}));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(QImage::fromData(*png, "png").size(), QSize(10, 8));
}

} // namespace
} // namespace pegwillow
