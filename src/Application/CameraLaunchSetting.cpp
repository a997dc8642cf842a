/*
 * Keeps the launch-on-camera-connection preference and the desktop image-capture default equal.
 * keepInStep copies the desktop's current choice into the preferences, then observes that key and
 * writes each later numeric change back through applyToDesktop. Both methods share one atomic
 * observer token, where zero means none is held.
 */
#include "Application/CameraLaunchSetting.h"

#include <atomic>

#include "Common/Volumes/ImageCapturePreferences.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"

namespace vistel {

namespace {

std::atomic<UserDefaults::ObserverToken> following {0};

void applyToDesktop(const Value& value)
{
    // Values that are not numbers leave the desktop preferences untouched.
    if (!value.isNumber())
        return;
    Ref<ImageCapturePreferences> desktop = ImageCapturePreferences::imageCapturePreferences();
    // When setVistelADefault returns false, nothing is saved or logged.
    if (!desktop->setVistelADefault(value.toBool()))
        return;
    if (const StatusCode result = desktop->save(); result != 0)
        ZovLog(vistel::format("CameraLaunchSetting: %@ cannot be written (%d)", ImageCapturePreferences::path(),
                              static_cast<int>(result)));
}

} // namespace

void CameraLaunchSetting::keepInStep()
{
    // Removing any earlier observer first keeps repeated calls from leaving two observers.
    stop();
    Preferences& preferences = Preferences::sharedPreferences();
    const bool desktop = ImageCapturePreferences::imageCapturePreferences()->isVistelADefault();
    // This copy is written before the observer is added.
    preferences.setValue(Value(desktop), prefs::LaunchOnCameraConnection);
    following = UserDefaults::standard().addObserver(prefs::LaunchOnCameraConnection,
                                                     [](const std::string&, const Value& value) { applyToDesktop(value); });
}

void CameraLaunchSetting::stop()
{
    // The exchange to zero makes a second stop remove nothing.
    if (const UserDefaults::ObserverToken token = following.exchange(0))
        UserDefaults::standard().removeObserver(token);
}

} // namespace vistel
