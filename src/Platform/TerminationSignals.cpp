#include "Platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "Platform/Log.h"

namespace vistel {

namespace {

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Set by the first pass of a loop that serves the signals: the start's thread then leaves them
// to it.
std::atomic<bool> startHandedOver {false};
std::atomic<int> startExitStatus {EXIT_SUCCESS};

} // namespace

void TerminationSignals::watchTheStart()
{
    std::thread([] {
        const sigset_t set = terminationSet();
        for (;;) {
            // Looks at the hand-over a few times a second, and takes a signal as soon as it comes.
            const timespec wait {0, 100'000'000};
            const int signal = ::sigtimedwait(&set, nullptr, &wait);
            if (startHandedOver.load()) {
                if (signal > 0)
                    ::kill(::getpid(), signal); // pending again, for the loop's signalfd
                return;
            }
            if (signal > 0) {
                ZovLog("TerminationSignals: signal " + std::to_string(signal) + " during the start; the program ends");
                std::fflush(nullptr);
                std::_Exit(startExitStatus.load());
            }
        }
    }).detach();
}

void TerminationSignals::setExitStatusOfTheStart(int status)
{
    startExitStatus = status;
}

void TerminationSignals::block()
{
    sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (loop_ && source_)
        loop_->removeFileDescriptor(source_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool TerminationSignals::watch(RunLoop* loop, Handler handler)
{
    sigset_t set = terminationSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        ZovLog(std::string("TerminationSignals::watch signalfd failed: ") + std::strerror(errno));
        return false;
    }
    loop_ = loop;
    handler_ = std::move(handler);
    source_ = loop_->addFileDescriptor(fd_, RunLoop::Readable, [this](int fd, std::uint32_t) {
        signalfd_siginfo info {};
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (handler_)
                handler_(static_cast<int>(info.ssi_signo));
        }
    });
    // From the loop's first pass, in any mode (a modal alert's too), the loop serves the signals.
    loop_->perform([] { startHandedOver = true; }, {NSRunLoopCommonModes});
    return true;
}

} // namespace vistel
