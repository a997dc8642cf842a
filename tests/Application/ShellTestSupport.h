#pragma once
// What the shell's tests share: private preference and data folders set before anything reads
// them, scripted alert answers, and the terminate handler that records instead of exiting.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Application/ApplicationContinuousUserActionHandlersRegistry.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/PlatformApplication.h"
#include "TestSupport.h"

namespace vistel::test {

// True when $HOME and the XDG folders are the process's own (TestSupport.h: every test binary
// sets them before main()), as the shell's tests need before the standard defaults are first used.
inline bool usePrivateShellFolders() { return !privateTestFolder().empty(); }

// Answers alerts by title, in order; a run past the script presses the first button. Records
// every alert's message.
class ScriptedAlerts {
public:
    explicit ScriptedAlerts(std::vector<std::string> titles = {})
        : titles_(std::move(titles))
    {
        Alert::clearAnsweredAlerts();
        previous_ = Alert::setResponder([this](const AlertRecord& record) {
            messages.push_back(record.messageText);
            if (next_ < titles_.size())
                return AlertResponse::pressTitled(titles_[next_++]);
            return AlertResponse::pressButton(0);
        });
    }
    ~ScriptedAlerts() { Alert::setResponder(previous_); }
    std::vector<std::string> messages;

private:
    std::vector<std::string> titles_;
    std::size_t next_ = 0;
    Alert::Responder previous_;
};

// Counts PlatformApplication::terminate() calls instead of ending the process.
class RecordedTermination {
public:
    RecordedTermination()
    {
        previous_ = PlatformApplication::setTerminateHandler([this] { ++count; });
    }
    ~RecordedTermination() { PlatformApplication::setTerminateHandler(previous_); }
    int count = 0;

private:
    PlatformApplication::TerminateHandler previous_;
};

// A running task registered with the quit-time registry for its lifetime, answering `reply`.
class RegisteredTask : public ApplicationContinuousUserActionHandler {
public:
    RegisteredTask(unsigned reply, std::optional<std::string> description, std::optional<std::string> source = {},
                   std::optional<std::string> destination = {})
        : reply_(reply)
        , description_(std::move(description))
        , source_(std::move(source))
        , destination_(std::move(destination))
    {
        ApplicationContinuousUserActionHandlersRegistry::defaultRegistry().registerACUAH(this);
    }
    unsigned applicationShouldTerminate(ApplicationContinuousUserActionHandlersRegistry&,
                                        std::optional<std::string>& source, std::optional<std::string>& destination,
                                        std::optional<std::string>& description) override
    {
        source = source_;
        destination = destination_;
        description = description_;
        return reply_;
    }

private:
    unsigned reply_;
    std::optional<std::string> description_, source_, destination_;
};

} // namespace vistel::test
