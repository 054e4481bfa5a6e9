#include "platform/Defaults.h"

#include "platform/Paths.h"

namespace pegwillow {

namespace {
std::shared_ptr<Defaults>& current() {
    static std::shared_ptr<Defaults> d;
    return d;
}
} // namespace

QString Defaults::standardPath() {
    return Paths::configHome() + "/Pegwillow/defaults.json";
}

Defaults& Defaults::standard() {
    auto& d = current();
    if (!d)
        d = std::make_shared<Defaults>(standardPath());
    return *d;
}

void Defaults::setStandard(std::shared_ptr<Defaults> defaults) {
    current() = std::move(defaults);
}

PreferencesDomain::PreferencesDomain(const QString& domain)
    : JsonStore(pathFor(domain)) {}

QString PreferencesDomain::pathFor(const QString& domain) {
    return Paths::configHome() + "/Pegwillow/domains/" + domain + ".json";
}

} // namespace pegwillow
