#include "Catalogue/IdleSave.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Catalogue/ThumbnailWork.h"

namespace vistel {

namespace {

RunLoop::Clock::duration secondsDuration(double value)
{
    return std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(value));
}

} // namespace

IdleSave::IdleSave(std::function<void()> save)
    : save_(std::move(save))
{
}

IdleSave::~IdleSave()
{
    stop();
}

void IdleSave::start(Ref<store::ManagedObjectContext> context)
{
    context_ = std::move(context);
    watchedChanges_ = 0;
    savedMark_ = notedMark_ = {};
}

void IdleSave::stop()
{
    if (timer_) {
        timer_->invalidate();
        timer_ = nullptr;
    }
    forgetDates();
    context_ = nullptr;
}

IdleSave::ChangeMark IdleSave::changeMark() const
{
    return {context_ ? context_->changeCount() : 0, watchedChanges_};
}

bool IdleSave::changedBySomeoneSince(const ChangeMark& mark) const
{
    const ChangeMark now = changeMark();
    return now.all - mark.all > now.watched - mark.watched;
}

void IdleSave::noteChange()
{
    const RunLoop::TimePoint now = RunLoop::Clock::now();
    const ChangeMark noted = std::exchange(notedMark_, changeMark());
    if (changedBySomeoneSince(noted)) {
        if (!firstUnsavedChange_)
            firstUnsavedChange_ = now;
        promptDate_ = std::min(now + secondsDuration(delays_.delay), *firstUnsavedChange_ + secondsDuration(delays_.longestWait));
    }
    if (const std::optional<RunLoop::TimePoint> when = date())
        setDate(*when);
}

std::optional<RunLoop::TimePoint> IdleSave::date() const
{
    std::optional<RunLoop::TimePoint> when = promptDate_;
    if (thumbnailsDate_)
        when = when ? std::min(*when, *thumbnailsDate_) : thumbnailsDate_;
    return when;
}

void IdleSave::setDate(RunLoop::TimePoint when)
{
    if (!timer_ || !timer_->isValid())
        // Invalidated at the latest by the destructor: the callback holds no reference.
        timer_ = RunLoop::main()->scheduleTimer(delays_.delay, false, [this](RunLoop::Timer&) { fire(); });
    timer_->setFireDate(when);
}

void IdleSave::fire()
{
    // A save since (a batch) may have left only changes that wait longer.
    if (const std::optional<RunLoop::TimePoint> when = date(); when && *when > RunLoop::Clock::now()) {
        setDate(*when);
        return;
    }
    if (context_ && context_->hasChanges())
        save_();
    // Saved, or the save failed (told): the next change waits anew.
    forgetDates();
}

void IdleSave::forgetDates()
{
    firstUnsavedChange_.reset();
    promptDate_.reset();
    thumbnailsDate_.reset();
}

void IdleSave::noteSaved()
{
    forgetDates();
    savedMark_ = changeMark();
}

void IdleSave::thumbnailWorkMayHaveEnded()
{
    if (!context_ || !changedBySomeoneSince(savedMark_) || !ThumbnailWork::isIdle())
        return;
    thumbnailsDate_ = RunLoop::Clock::now();
    setDate(*thumbnailsDate_);
}

IdleSave::ListingNobodyLooksAt::ListingNobodyLooksAt(IdleSave& save, bool counted)
    : save_(save)
    , context_(counted ? save.context_ : nullptr)
    , before_(context_ ? context_->changeCount() : 0)
{
}

IdleSave::ListingNobodyLooksAt::~ListingNobodyLooksAt()
{
    // Not when the store was replaced meanwhile: the new context counts from 0.
    if (context_ && context_ == save_.context_)
        save_.watchedChanges_ += context_->changeCount() - before_;
}

} // namespace vistel
