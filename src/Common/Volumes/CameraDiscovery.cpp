/*
 * Supplies the camera discovery functions and watches udev for USB devices.
 * cameraDiscoverySources() copies the installed set and fills each empty member with its gphoto or
 * udev default. ScopedCameraDiscoverySources swaps a set in for its lifetime and puts the previous
 * one back afterwards. Ports are built as usb:BBB,DDD from the BUSNUM and DEVNUM properties, both
 * for events and when searching udev for a port's device path. UdevUsbMonitor opens a netlink
 * monitor filtered to whole USB devices; its descriptor can be polled, and receive() copies one
 * event.
 */
#include "Common/Volumes/CameraDiscovery.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// Holds the set installed by ScopedCameraDiscoverySources; an empty member stands for its default.
Guarded<CameraDiscoverySources>& installed()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* sources = new Guarded<CameraDiscoverySources>();
    return *sources;
}

std::optional<std::string> portOf(const std::string& bus, const std::string& device)
{
    char* end = nullptr;
    const long busNumber = std::strtol(bus.c_str(), &end, 10);
    // Both checks are needed: for an empty string strtol also leaves *end at the terminator, and
    // trailing characters such as "1a" must be rejected.
    if (bus.empty() || *end)
        return std::nullopt;
    const long deviceNumber = std::strtol(device.c_str(), &end, 10);
    if (device.empty() || *end)
        return std::nullopt;
    char port[32];
    // Zero-padded to three digits: bus "1" and device "5" give usb:001,005, and "005" gives the
    // same port as "5".
    std::snprintf(port, sizeof port, "usb:%03ld,%03ld", busNumber, deviceNumber);
    return std::string(port);
}

// Answers the devpath of the first USB device whose bus and device numbers give `port`, or an
// empty string when nothing matches or udev cannot be opened.
std::string udevDevicePathForPort(const std::string& port)
{
    std::string found;
    struct udev* context = udev_new();
    if (!context)
        return found;
    struct udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "usb");
    udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(enumerate);
    for (struct udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry && found.empty();
         entry = udev_list_entry_get_next(entry)) {
        struct udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        const char* bus = udev_device_get_property_value(device, "BUSNUM");
        const char* number = udev_device_get_property_value(device, "DEVNUM");
        // A nullopt from a malformed number never equals the port.
        if (bus && number && portOf(bus, number) == port)
            if (const char* path = udev_device_get_devpath(device))
                found = path;
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    return found;
}

} // namespace

std::optional<std::string> usbPortOfEvent(const UdevDeviceEvent& event)
{
    const auto bus = event.properties.find("BUSNUM");
    const auto device = event.properties.find("DEVNUM");
    // An event missing either property has no port.
    if (bus == event.properties.end() || device == event.properties.end())
        return std::nullopt;
    return portOf(bus->second, device->second);
}

CameraDiscoverySources cameraDiscoverySources()
{
    // Copied from the installed set, so a later install does not change what this caller got.
    CameraDiscoverySources sources = installed().get();
    if (!sources.autodetect)
        sources.autodetect = [] { return autodetectCameras(); };
    if (!sources.open)
        sources.open = [](const std::string& model, const std::string& port) { return openGPhotoCamera(model, port); };
    if (!sources.devicePathForPort)
        sources.devicePathForPort = udevDevicePathForPort;
    return sources;
}

ScopedCameraDiscoverySources::ScopedCameraDiscoverySources(CameraDiscoverySources sources)
{
    // exchange answers the set it replaced, and the destructor reinstalls that set; nested scopes
    // restore the right set only when they are destroyed in reverse order.
    previous_ = installed().exchange(std::move(sources));
}

ScopedCameraDiscoverySources::~ScopedCameraDiscoverySources()
{
    installed().set(std::move(previous_));
}

// Each failed step returns early and leaves no monitor, so fileDescriptor() then answers -1 and
// receive() answers nullopt.
UdevUsbMonitor::UdevUsbMonitor()
{
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_)
        return;
    // Only usb_device events pass the filter, not those of interfaces.
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    // A monitor that cannot receive is released and treated as absent.
    if (udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UdevUsbMonitor::~UdevUsbMonitor()
{
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

int UdevUsbMonitor::fileDescriptor() const
{
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

std::optional<UdevDeviceEvent> UdevUsbMonitor::receive()
{
    if (!monitor_)
        return std::nullopt;
    struct udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device)
        return std::nullopt;
    UdevDeviceEvent event;
    if (const char* action = udev_device_get_action(device))
        event.action = action;
    if (const char* path = udev_device_get_devpath(device))
        event.devpath = path;
    for (struct udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry;
         entry = udev_list_entry_get_next(entry))
        event.properties[udev_list_entry_get_name(entry)] = udev_list_entry_get_value(entry) ? udev_list_entry_get_value(entry) : "";
    udev_device_unref(device);
    return event;
}

} // namespace vistel
