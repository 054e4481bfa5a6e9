#include "media/DecodePool.h"

#include <QApplication>

#include <gtest/gtest.h>

// Logic tests need an application object (event loop, socket notifiers) but never a display; a widgets
// application, because windows such as the flight overlay are widgets.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own choice (main.cpp): the GStreamer backend crashes without its plugins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // As the program does: no decode left running once the application object goes.
    pegwillow::DecodePool::stopShared();
    return status;
}
