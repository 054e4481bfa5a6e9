#pragma once

#include "support/ImageFixtures.h"

#include <QString>

namespace pegwillow::bench {

// The tests' pictures: a screenshot with text on every line of every window, a photo of gradients and noise.
using testing::ImageFixtures::photo;
using testing::ImageFixtures::screenshot;

// Points HOME and the XDG folders into a temporary folder and starts the settings afresh there, with the
// first-run welcome done and the sounds off.
void usePrivateWorld(const QString& root);

} // namespace pegwillow::bench
