#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace pegwillow {

// SIGTERM, SIGINT and SIGHUP read from a signalfd on the main loop, never in signal context.
// block() must run in main before any thread starts, so that no thread takes the signals.
class TerminationSignals : public QObject {
public:
    static void block();
    // Calls `handler` with the signal number for each of the three signals that arrives.
    explicit TerminationSignals(std::function<void(int)> handler, QObject* parent = nullptr);
    ~TerminationSignals() override;
    bool isValid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void(int)> handler_;
};

} // namespace pegwillow
