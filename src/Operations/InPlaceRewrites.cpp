#include "Operations/InPlaceRewrites.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

namespace vistel {

namespace {

// The picture's own file: its path with every link resolved; the path itself when it cannot be
// resolved (nothing there: the job's read will say so).
std::string pictureFile(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

InPlaceRewrites& InPlaceRewrites::shared()
{
    // Never destroyed: a worker may still let a picture go as the process ends.
    static auto* rewrites = new InPlaceRewrites();
    return *rewrites;
}

InPlaceRewrites::Hold InPlaceRewrites::acquire(const std::string& path, const std::function<bool()>& cancelled,
                                               const std::function<void()>& waiting)
{
    std::string file = pictureFile(path);
    UniqueLock lock(mutex_);
    bool told = false;
    while (held_.count(file)) {
        if (!told && waiting) {
            told = true;
            lock.unlock();
            waiting();
            lock.lock();
            continue;
        }
        if (cancelled && cancelled())
            return {};
        lock.waitFor(released_, std::chrono::milliseconds(50));
    }
    held_.insert(file);
    return Hold(this, std::move(file));
}

void InPlaceRewrites::release(const std::string& file)
{
    {
        Locker lock(mutex_);
        held_.erase(file);
    }
    released_.notify_all();
}

InPlaceRewrites::Hold::Hold(Hold&& other) noexcept
    : rewrites_(std::exchange(other.rewrites_, nullptr))
    , file_(std::move(other.file_))
{
}

InPlaceRewrites::Hold& InPlaceRewrites::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        if (rewrites_)
            rewrites_->release(file_);
        rewrites_ = std::exchange(other.rewrites_, nullptr);
        file_ = std::move(other.file_);
    }
    return *this;
}

InPlaceRewrites::Hold::~Hold()
{
    if (rewrites_)
        rewrites_->release(file_);
}

} // namespace vistel
