#include <QApplication>

#include <gtest/gtest.h>

// Logic tests need an application object (event loop, socket notifiers) but never a display; a widgets
// application, because windows such as the flight overlay are widgets.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
