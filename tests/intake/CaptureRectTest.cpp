#include "intake/CaptureRect.h"

#include "support/FakeScreens.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <cmath>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/xattr.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

enum class Format { binary, xml };

QByteArray encode(plist_t root, Format format) {
    char* data = nullptr;
    uint32_t length = 0;
    if (format == Format::binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    QByteArray out(data, qsizetype(length));
    plist_to_bin_free(data);
    plist_free(root);
    return out;
}

QByteArray reals(std::initializer_list<double> values, Format format = Format::binary) {
    plist_t array = plist_new_array();
    for (double v : values)
        plist_array_append_item(array, plist_new_real(v));
    return encode(array, format);
}

const QRectF primary(0, 0, 1440, 900);

} // namespace

TEST(CaptureRectTest, ConvertsFromTheTopLeftSpaceThroughThePrimaryScreen) {
    struct Row {
        std::initializer_list<double> values;
        std::optional<QRectF> expected;
    };
    const Row rows[] = {
        {{0, 0, 1440, 900}, QRectF(0, 0, 1440, 900)},
        {{20, 10, 100, 50}, QRectF(20, 840, 100, 50)},
        {{0, -800, 1280, 800}, QRectF(0, 900, 1280, 800)}, // a screen above the primary one
        {{5, 5, 2.5, 3}, QRectF(5, 892, 2.5, 3)},
        {{5, 5, 2, 2}, std::nullopt},
        {{5, 5, 2, 50}, std::nullopt},
        {{5, 5, 50, -3}, std::nullopt},
        {{1, 2, 3}, std::nullopt},
        {{1, 2, 3, 4, 5}, std::nullopt},
        {{NAN, 2, 30, 40}, std::nullopt},
        {{1, 2, INFINITY, 40}, std::nullopt},
        {{1, 2, 1e300, 40}, std::nullopt},
    };
    for (const Row& r : rows) {
        for (Format f : {Format::binary, Format::xml}) {
            if (f == Format::xml &&
                std::any_of(r.values.begin(), r.values.end(), [](double v) { return !std::isfinite(v); }))
                continue; // XML cannot carry them
            EXPECT_EQ(captureRectFrom(reals(r.values, f), primary), r.expected)
                << (f == Format::xml ? "xml " : "binary ") << r.values.size() << " values, first "
                << *r.values.begin();
        }
    }
}

TEST(CaptureRectTest, IntegersCountAsNumbersButOtherValuesDoNot) {
    plist_t ints = plist_new_array();
    for (int64_t v : {int64_t(-10), int64_t(20), int64_t(300), int64_t(200)})
        plist_array_append_item(ints, plist_new_uint(uint64_t(v)));
    EXPECT_EQ(captureRectFrom(encode(ints, Format::xml), primary), QRectF(-10, 680, 300, 200));

    plist_t strings = plist_new_array();
    for (const char* v : {"1", "2", "30", "40"})
        plist_array_append_item(strings, plist_new_string(v));
    EXPECT_FALSE(captureRectFrom(encode(strings, Format::binary), primary));

    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "x", plist_new_real(1));
    EXPECT_FALSE(captureRectFrom(encode(dict, Format::binary), primary));

    const QByteArray good = reals({1, 2, 30, 40});
    EXPECT_FALSE(captureRectFrom(good.left(good.size() - 5), primary)); // truncated
    EXPECT_FALSE(captureRectFrom("not a property list", primary));
    EXPECT_FALSE(captureRectFrom({}, primary));
}

TEST(CaptureRectTest, ReadsTheAttributeOfTheFile) {
    TestEnvironment env;
    FakeScreens screens;
    screens.screens = {FakeScreens::make("primary", {0, 0, 1440, 900}),
                       FakeScreens::make("other", {1440, 0, 1280, 800})};
    const QString file = env.root() + "/Screenshot 1.png";
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(captureRect(file)); // a copied image carries none
    const QByteArray value = reals({1500, 100, 200, 100});
    ASSERT_EQ(::setxattr(QFile::encodeName(file).constData(),
                         "user.com.apple.metadata:kMDItemScreenCaptureGlobalRect", value.constData(),
                         size_t(value.size()), 0),
              0);
    EXPECT_EQ(captureRect(file), QRectF(1500, 700, 200, 100));
    screens.screens.clear();
    EXPECT_FALSE(captureRect(file));
    EXPECT_FALSE(captureRect(env.root() + "/missing.png"));
}
