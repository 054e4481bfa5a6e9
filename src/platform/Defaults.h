#pragma once

#include "platform/JsonStore.h"

#include <memory>

namespace pegwillow {

// The program's own settings: $XDG_CONFIG_HOME/Pegwillow/defaults.json.
class Defaults : public JsonStore {
public:
    using JsonStore::JsonStore;
    static QString standardPath();
    // The settings of the current environment; a test may point it elsewhere.
    static Defaults& standard();
    static void setStandard(std::shared_ptr<Defaults> defaults); // nullptr: the standard path again
};

// The settings of another program's domain, e.g. the system screenshot tool's:
// $XDG_CONFIG_HOME/Pegwillow/domains/<domain>.json. Every write is flushed at once.
class PreferencesDomain : public JsonStore {
public:
    explicit PreferencesDomain(const QString& domain);
    static QString pathFor(const QString& domain);
};

} // namespace pegwillow
