#pragma once

#include "platform/Workspace.h"

#include <QStringList>
#include <QUrl>

#include <vector>

namespace pegwillow::testing {

// Records what was handed to the desktop while it lives.
class FakeWorkspace final : public Workspace {
public:
    FakeWorkspace() { Workspace::setShared(this); }
    ~FakeWorkspace() override { Workspace::setShared(nullptr); }
    void open(const QString& path) override { opened << path; }
    void reveal(const QString& path) override { revealed << path; }
    void openURL(const QUrl& url) override { urls.push_back(url); }
    QStringList opened;
    QStringList revealed;
    std::vector<QUrl> urls;
};

} // namespace pegwillow::testing
