#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pegwillow {

class SavePanel;

// The two questions a save panel asks while the user confirms a name.
class SavePanelDelegate {
public:
    virtual ~SavePanelDelegate() = default;
    // The name the user entered; returns the name to use.
    virtual QString userEnteredFilename(SavePanel& sender, const QString& filename, bool confirmed) = 0;
    // Whether the panel may close with url; throws ImageCopyFailure, which the panel shows while it stays
    // open.
    virtual void validate(SavePanel& sender, const QString& url) = 0;
};

struct SavePanelConfiguration {
    QString title;
    QString message;
    QString prompt;
    std::optional<QString> directory; // absent: the panel's own choice
    QString nameFieldValue;
    // The extension of the one file type allowed; absent when the type registry knows no type for it.
    std::optional<QString> allowedExtension;
};

// A save panel shown without blocking anything else of the program.
class SavePanel {
public:
    using Completion = std::function<void(bool accepted, std::optional<QString> url)>;

    virtual ~SavePanel() = default;
    // Shows the panel and brings it forward; completion runs once, when it closes.
    virtual void begin(const SavePanelConfiguration& configuration, Completion completion) = 0;
    // The folder the panel shows (where an entered name is saved).
    virtual std::optional<QString> directoryURL() const = 0;
    virtual void orderOut() = 0;
    virtual void bringToFront() = 0;

    SavePanelDelegate* delegate = nullptr;

    // Qt's own file dialog (not a desktop's native one, which cannot ask the delegate before it closes).
    static std::unique_ptr<SavePanel> make();
};

// A modal alert with a message and an informative text, after bringing the program forward.
void runAlert(const QString& message, const QString& informativeText);

} // namespace pegwillow
