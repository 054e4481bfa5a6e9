// A card's file opened in the image editor.
#include "FuzzFile.h"
#include "editor/EditorDocument.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    pegwillow::fuzzing::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pegwillow::EditorDocument::load(pegwillow::fuzzing::writeInput(data, size, "capture.png"));
    return 0;
}
