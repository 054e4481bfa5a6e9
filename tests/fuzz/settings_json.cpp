// The settings file, read as the program reads it at each use: every key through every typed reader.
#include "FuzzFile.h"
#include "platform/JsonStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pegwillow::JsonStore store(pegwillow::fuzzing::writeInput(data, size, "defaults.json"));
    const QJsonObject all = store.all();
    for (auto it = all.begin(); it != all.end(); ++it) {
        store.value(it.key());
        store.boolean(it.key());
        store.integer(it.key());
        store.string(it.key());
        store.stringArray(it.key());
        store.dictionary(it.key());
    }
    return 0;
}
