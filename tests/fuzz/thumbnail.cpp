// Image bytes from a capture folder to a card's thumbnail, as the line makes it.
#include "media/Thumbnail.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    pegwillow::fuzzing::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The readers go by the content; the name only keeps it from being taken for a movie.
    const QString path = pegwillow::fuzzing::writeInput(data, size, "capture.png");
    if (pegwillow::exceedsImageLimits(path))
        pegwillow::tooLargeThumbnail(path, 256);
    else
        pegwillow::makeThumbnail(path, 256);
    return 0;
}
