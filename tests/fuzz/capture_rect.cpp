// The capture-rectangle attribute's property list, as a screenshot's extended attribute carries it.
#include "FuzzFile.h"
#include "intake/CaptureRect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pegwillow::captureRectFrom(pegwillow::fuzzing::bytes(data, size), QRectF(0, 0, 1440, 900));
    return 0;
}
