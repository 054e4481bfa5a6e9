// Image data from the clipboard, converted to the PNG the inbox keeps.
#include "FuzzFile.h"
#include "intake/ClipboardWatcher.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    pegwillow::fuzzing::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = pegwillow::fuzzing::bytes(data, size);
    pegwillow::ClipboardWatcher::isImage(bytes);
    pegwillow::ClipboardWatcher::png(bytes, "image/png");
    return 0;
}
