/*
 * Plans when the context's unsaved changes are saved, using one main-loop timer set to the
 * earliest of three dates: a prompt date, a thumbnails date and a retry look date. noteChange,
 * thumbnailWorkMayHaveEnded and noteSaveFailed move that timer. fire decides whether a save is
 * due, calls the save callback and then forgets the planned dates. Changes made while a
 * ListingNobodyLooksAt lives are tallied in watchedChanges_ and discounted when two ChangeMarks
 * are compared. start must come before changes count, and stop drops the timer, the dates and the
 * context.
 */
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
    // The marks restart at zero because the new context counts its changes from zero.
    savedMark_ = notedMark_ = {};
    retry_.reset();
}

void IdleSave::stop()
{
    if (timer_) {
        timer_->invalidate();
        timer_ = nullptr;
    }
    forgetDates();
    retry_.reset();
    context_ = nullptr;
}

IdleSave::ChangeMark IdleSave::changeMark() const
{
    return {context_ ? context_->changeCount() : 0, watchedChanges_};
}

bool IdleSave::changedBySomeoneSince(const ChangeMark& mark) const
{
    const ChangeMark now = changeMark();
    // For example, mark {10,4} and now {15,9} give 5 > 5, which is false: all five changes were
    // watched listings. Now {16,9} gives 6 > 5, which is true.
    return now.all - mark.all > now.watched - mark.watched;
}

void IdleSave::noteChange()
{
    const RunLoop::TimePoint now = RunLoop::Clock::now();
    // Comparing against the previous notification's mark limits the check to changes since the
    // last call.
    const ChangeMark noted = std::exchange(notedMark_, changeMark());
    if (changedBySomeoneSince(noted)) {
        if (!firstUnsavedChange_)
            firstUnsavedChange_ = now;
        // With the default delays, a first change at t=0 and another at t=2.5 give min(3.5, 3) =
        // 3, so the save is not pushed past longestWait.
        promptDate_ = std::min(now + secondsDuration(delays_.delay), *firstUnsavedChange_ + secondsDuration(delays_.longestWait));
    }
    if (const std::optional<RunLoop::TimePoint> when = date())
        setDate(*when);
}

std::optional<RunLoop::TimePoint> IdleSave::plannedDate() const
{
    std::optional<RunLoop::TimePoint> when = promptDate_;
    if (thumbnailsDate_)
        when = when ? std::min(*when, *thumbnailsDate_) : thumbnailsDate_;
    return when;
}

std::optional<RunLoop::TimePoint> IdleSave::date() const
{
    std::optional<RunLoop::TimePoint> when = plannedDate();
    if (retry_)
        when = when ? std::min(*when, retry_->lookDate) : retry_->lookDate;
    return when;
}

void IdleSave::setDate(RunLoop::TimePoint when)
{
    // The timer does not repeat, so a fired timer is invalid and is made again here.
    if (!timer_ || !timer_->isValid())
        // Invalidated at the latest by the destructor: the callback holds no reference.
        timer_ = RunLoop::main()->scheduleTimer(delays_.delay, false, [this](RunLoop::Timer&) { fire(); });
    timer_->setFireDate(when);
}

void IdleSave::fire()
{
    const RunLoop::TimePoint now = RunLoop::Clock::now();
    // A save since (a batch) may have left only changes that wait longer.
    const std::optional<RunLoop::TimePoint> planned = plannedDate();
    bool due = planned && *planned <= now;
    if (!due && retry_ && retry_->lookDate <= now) {
        // The retry is due once its save date has passed, or earlier when worthTrying reports that
        // the failure may be over. Otherwise the next look is at most RoomCheckInterval away and
        // never later than saveDate.
        due = retry_->saveDate <= now || (retry_->worthTrying && retry_->worthTrying());
        if (!due)
            retry_->lookDate = std::min(now + secondsDuration(RoomCheckInterval), retry_->saveDate);
    }
    if (!due) {
        if (const std::optional<RunLoop::TimePoint> when = date())
            setDate(*when);
        return;
    }
    if (context_ && context_->hasChanges())
        save_(); // a failure plans the next try (noteSaveFailed), a success ends them
    else
        retry_.reset(); // nothing is left to save
    // The next change waits anew.
    forgetDates();
    // A failed save_ set retry_ through noteSaveFailed, but forgetDates has just cleared the other
    // dates, so the timer is set again for the retry look alone.
    if (retry_)
        setDate(retry_->lookDate);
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
    retry_.reset();
    savedMark_ = changeMark();
}

void IdleSave::noteSaveFailed(std::function<bool()> worthTrying)
{
    if (!context_)
        return;
    const RunLoop::TimePoint now = RunLoop::Clock::now();
    const RunLoop::Clock::duration wait
        = retry_ ? std::min(retry_->wait * 2, secondsDuration(delays_.longestRetryWait)) : secondsDuration(delays_.firstRetryWait);
    Retry retry {now + wait, wait, now + wait, std::move(worthTrying)};
    if (retry.worthTrying)
        retry.lookDate = std::min(retry.lookDate, now + secondsDuration(RoomCheckInterval));
    retry_ = std::move(retry);
    setDate(*date());
}

void IdleSave::thumbnailWorkMayHaveEnded()
{
    if (!context_ || !changedBySomeoneSince(savedMark_) || !ThumbnailWork::isIdle())
        return;
    thumbnailsDate_ = RunLoop::Clock::now();
    // A date of now makes the timer fire at the loop's next pass.
    setDate(*thumbnailsDate_);
}

IdleSave::ListingNobodyLooksAt::ListingNobodyLooksAt(IdleSave& save, bool counted)
    : save_(save)
    , context_(counted ? save.context_ : nullptr)
    , before_(context_ ? context_->changeCount() : 0)
{
}

// Adds the change count that grew while this object lived to watchedChanges_. When counted was
// false, context_ is null and nothing is added.
IdleSave::ListingNobodyLooksAt::~ListingNobodyLooksAt()
{
    // Not when the store was replaced meanwhile: the new context counts from 0.
    if (context_ && context_ == save_.context_)
        save_.watchedChanges_ += context_->changeCount() - before_;
}

} // namespace vistel
