#include "app/CommandClient.h"
#include "support/ImageFixtures.h"

#include "media/ImageLimits.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

using namespace pegwillow;

namespace {

QByteArray png() {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return pegwillow::testing::ImageFixtures::encoded(image);
}

// Writes `bytes` into a pipe from another thread and reads it back as `hang -` reads standard input; the
// writing end stays open when `close` is false, as with a producer that never finishes.
CommandClient::Input readThroughPipe(const QByteArray& bytes, bool close, int timeoutMs) {
    // A reader that stops early closes its end: the writer is told by EPIPE, not killed by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n <= 0)
                break; // the reader stopped and closed its end
            done += n;
        }
        if (close)
            ::close(fds[1]);
    });
    CommandClient::Input input = CommandClient::readImage(fds[0], timeoutMs);
    ::close(fds[0]);
    writer.join();
    if (!close)
        ::close(fds[1]);
    return input;
}

TEST(CommandClientTest, StandardInputIsOneImageWithinTheLimits) {
    const QByteArray image = png();
    EXPECT_EQ(readThroughPipe(image, true, 10000).data, image);

    struct Row {
        const char* what;
        QByteArray bytes;
        bool close;
        int timeoutMs;
        const char* mentions;
    };
    const Row rows[] = {
        {"empty", QByteArray(), true, 10000, "empty"},
        {"not an image", QByteArray("hello\n"), true, 10000, "not an image"},
        {"truncated", image.left(image.size() / 2), true, 10000, "not an image"},
        {"one byte over the limit", QByteArray(ImageLimits::maxBytes + 1, 'x'), true, 10000, "64 MiB"},
        // The reading stops at the limit; the rest is never waited for.
        {"far over the limit", QByteArray(ImageLimits::maxBytes + 4'000'000, 'x'), false, 10000, "64 MiB"},
        {"never ending", image, false, 200, "did not end"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const CommandClient::Input input = readThroughPipe(r.bytes, r.close, r.timeoutMs);
        EXPECT_TRUE(input.data.isEmpty());
        EXPECT_TRUE(input.error.contains(QString::fromUtf8(r.mentions))) << input.error.toStdString();
        EXPECT_TRUE(input.error.endsWith('.')) << input.error.toStdString();
    }
}

} // namespace
