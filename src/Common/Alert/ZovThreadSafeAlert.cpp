/*
 * Lets a worker thread build and show a modal alert without touching the GUI itself. Button
 * properties live in small dictionaries, and the alert keeps only plain values until runModal().
 * runModal() posts a closure to the main run loop and waits for it. On the main thread,
 * runOnMainThread() builds the platform Alert, runs it, and writes the pressed button and the
 * suppression state back into this object. The abandoned_ flag stops a closure that arrives late
 * from showing an alert whose caller has already given up.
 */
#include "Common/Alert/ZovThreadSafeAlert.h"

#include <QCheckBox>

#include <exception>

#include "Common/Tools/Threads/NSThreadExt.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/Exception.h"
#include "Platform/Log.h"

namespace vistel {

// --- ZovThreadSafeButtonProps ----------------------------------------------------------------

Ref<ZovThreadSafeButtonProps> ZovThreadSafeButtonProps::zovThreadSafeButtonProps()
{
    return makeRef<ZovThreadSafeButtonProps>();
}

void ZovThreadSafeButtonProps::setTitle(std::optional<std::string> title)
{
    // An absent title removes the key, so title() answers nullopt instead of an earlier value.
    if (title)
        imp_.set("title", std::move(*title));
    else
        imp_.remove("title");
}

std::optional<std::string> ZovThreadSafeButtonProps::title() const
{
    // A missing key or a non-string value both make title() answer nullopt.
    const Value& title = imp_.get("title");
    if (!title.isString())
        return std::nullopt;
    return title.asString();
}

void ZovThreadSafeButtonProps::setState(int state)
{
    imp_.set("state", state);
}

int ZovThreadSafeButtonProps::state() const
{
    // A missing or non-numeric "state" reads as 0, and the 64-bit value is narrowed to int.
    return static_cast<int>(imp_.get("state").toInt64(0));
}

// --- ZovThreadSafeAlert ----------------------------------------------------------------------

Ref<ZovThreadSafeAlert> ZovThreadSafeAlert::create()
{
    return makeRef<ZovThreadSafeAlert>();
}

Ref<ZovThreadSafeAlert> ZovThreadSafeAlert::alertWithMessageTextAndInformativeText(
    std::optional<std::string> message, std::optional<std::string> defaultButton,
    std::optional<std::string> alternateButton, std::optional<std::string> otherButton, std::string informativeText)
{
    Ref<ZovThreadSafeAlert> alert = create();
    // Buttons are added before anything else and always three of them, so they hold entries 0, 1
    // and 2 (default, alternate, other) even when a title is nullopt.
    alert->addButtonWithTitle(std::move(defaultButton));
    alert->addButtonWithTitle(std::move(alternateButton));
    alert->addButtonWithTitle(std::move(otherButton));
    alert->setMessageText(std::move(message));
    alert->setInformativeText(std::move(informativeText));
    return alert;
}

Ref<ZovThreadSafeButtonProps> ZovThreadSafeAlert::addButtonWithTitle(std::optional<std::string> title)
{
    Ref<ZovThreadSafeButtonProps> button = ZovThreadSafeButtonProps::zovThreadSafeButtonProps();
    button->setTitle(std::move(title));
    // Entry order is answer order, and the returned reference lets the caller read the button's
    // state after the run.
    additionalButtons_.push_back(button);
    return button;
}

Ref<ZovThreadSafeButtonProps> ZovThreadSafeAlert::suppressionButton()
{
    // Made on first request only, so runOnMainThread() touches the platform suppression button
    // only when a caller asked for one.
    if (!suppressionButton_)
        suppressionButton_ = ZovThreadSafeButtonProps::zovThreadSafeButtonProps();
    return suppressionButton_;
}

int ZovThreadSafeAlert::runModal()
{
    // Without a main run loop there is no thread to run the alert on, so the error code is
    // answered at once.
    if (!RunLoop::main()) {
        ZovLog("ZovThreadSafeAlert::runModal no main thread to ask on");
        return NSAlertErrorReturn;
    }
    result_ = NSAlertErrorReturn; // stays so when the main thread drops the run
    // The posted closure holds its own reference, so the alert outlives the wait even if the
    // worker drops its reference after an abandoned run.
    Ref<ZovThreadSafeAlert> self(this);
    // A worker stopped meanwhile goes on without the answer: whoever stops it waits for it,
    // perhaps on the main thread itself (a quit while the question is up).
    const NSThreadExt* worker = NSThreadExt::currentThreadExt();
    const bool answered = ThreadMessages::performSelectorOnMainThreadUnless(
        [self] {
            // The acquire pairs with the release below: a closure that reaches the main thread
            // after the worker gave up sees the flag and shows nothing.
            if (!self->abandoned_.load(std::memory_order_acquire))
                self->runOnMainThread();
        },
        [worker] { return worker && worker->isCancelled(); });
    // When the wait ends unanswered, result_ may still be written later by a run already under
    // way, so it is not read here.
    if (!answered) {
        abandoned_.store(true, std::memory_order_release);
        return NSAlertErrorReturn;
    }
    return result_;
}

// A run that fails must still let the waiting worker go on with an answer, and nothing may
// escape into the main loop's pass: failures are logged and answered with NSAlertErrorReturn.
void ZovThreadSafeAlert::runOnMainThread()
{
    try {
        // Indices past the end give nullopt, so an alert with fewer than three entries passes no
        // title for the missing ones.
        auto titleAt = [this](std::size_t index) -> std::optional<std::string> {
            return index < additionalButtons_.size() ? additionalButtons_[index]->title() : std::nullopt;
        };
        std::unique_ptr<Alert> alert = Alert::alertWithMessageText(messageText_, titleAt(0), titleAt(1), titleAt(2),
                                                                   informativeText_.value_or(std::string()));
        // Entries after the third are added after construction, and a nullopt title becomes an
        // empty one.
        for (std::size_t i = 3; i < additionalButtons_.size(); ++i)
            alert->addButtonWithTitle(additionalButtons_[i]->title().value_or(std::string()));
        alert->setShowsSuppressionButton(showSupressionButton_);
        if (suppressionButton_) {
            if (auto title = suppressionButton_->title())
                alert->suppressionButton()->setText(QString::fromStdString(*title));
        }
        // The suppression state is read only after the modal run ends and is stored in the props,
        // so the worker reads it after runModal() returns.
        result_ = alert->runModal();
        if (suppressionButton_)
            suppressionButton_->setState(alert->suppressionButton()->isChecked() ? 1 : 0);
    } catch (const Exception& e) {
        ZovLog("ZovThreadSafeAlert::runModal " + e.description());
        result_ = NSAlertErrorReturn;
    } catch (const std::exception& e) {
        ZovLog(std::string("ZovThreadSafeAlert::runModal ") + e.what());
        result_ = NSAlertErrorReturn;
    }
}

} // namespace vistel
