// A recording's first frame, opened by the demuxer its extension names.
#include "FuzzFile.h"
#include "media/MovieFile.h"
#include "media/MovieFrame.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    pegwillow::fuzzing::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the container (so each demuxer is reached), the rest is the file.
    const auto& format = pegwillow::movieFormats[data[0] % pegwillow::movieFormats.size()];
    const QString path =
        pegwillow::fuzzing::writeInput(data + 1, size - 1, "recording." + QString(format.extension));
    pegwillow::firstFrame(path, 256);
    return 0;
}
