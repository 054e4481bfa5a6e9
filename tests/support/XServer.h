#pragma once

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include "platform/Xcb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace pegwillow::testing {

template <typename T> using Reply = XcbReply<T>;

// An Xvfb of a test program's own, started before the application object so that the tests need no
// display from outside. It takes the first free display number itself.
class XServer {
public:
    explicit XServer(QByteArray screen = "640x480x24")
        : screen_(std::move(screen)) {}

    bool start(QString* why) {
        int fds[2];
        if (::pipe(fds) != 0) {
            *why = "cannot make a pipe";
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the tests
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(null, fd);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     screen_.constData(), "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        QByteArray number;
        pollfd in{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&in, 1, 20'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (pid_ < 0 || number.isEmpty()) {
            *why = QStandardPaths::findExecutable("Xvfb").isEmpty()
                       ? "Xvfb is missing: install the Debian package xvfb"
                       : "Xvfb did not start";
            return false;
        }
        display_ = ":" + number;
        return true;
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    QByteArray display() const { return display_; }

private:
    QByteArray screen_;
    pid_t pid_ = -1;
    QByteArray display_;
};

} // namespace pegwillow::testing
