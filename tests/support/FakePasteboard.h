#pragma once

#include "platform/Pasteboard.h"
#include "platform/Time.h"

#include <vector>

namespace pegwillow::testing {

// An in-memory clipboard that is the shared one while it lives. Reads answer on the main queue.
class FakePasteboard final : public Pasteboard {
public:
    FakePasteboard() { Pasteboard::setShared(this); }
    ~FakePasteboard() override { Pasteboard::setShared(nullptr); }

    std::int64_t changeCount() const override { return count; }
    bool write(const PasteboardItem& item) override {
        ++writes;
        if (refuseWrites)
            return false;
        items = {item};
        ++count;
        return true;
    }
    void read(const QStringList& wanted, std::int64_t maxBytes, ReadDone done) override {
        MainQueue::shared().async(
            [contents = contentsOf(items, wanted, maxBytes, count), done] { done(contents); });
    }

    // Another program writes the clipboard.
    void writeByOther(std::vector<PasteboardItem> others) {
        items = std::move(others);
        ++count;
    }

    std::vector<PasteboardItem> items;
    std::int64_t count = 0;
    int writes = 0;            // attempts, refused ones included
    bool refuseWrites = false; // as when another client takes the clipboard at the same moment
};

} // namespace pegwillow::testing
