// Volume information from fixtures: a mountinfo line, udev facts and a sysfs tree per case.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "../FileSystem/FileSystemFixtures.h"
#include "Common/FileSystem/ObjectLock.h"
#include "Common/Volumes/VolumeSources.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Common/XML/XMLDocumentID.h"
#include "Platform/Exception.h"

using namespace vistel;
using vistel::test::ScratchFolder;
using vistel::test::writeFile;

namespace {

const std::string user = "alice";

struct Fixture {
    // The scratch folder holds both the fake home folder and the fake sysfs tree, so every path
    // the fixture writes lives under it and the cases stay apart from the real system.
    ScratchFolder scratch {0755};
    std::string home = scratch / "home";
    std::string sysfs = scratch / "sys";
    // Facts per device number, as the volume code would get them from udev: the first map holds
    // properties such as ID_BUS and ID_FS_UUID, and the second holds idVendor, idProduct and
    // serial where a case has them.
    std::map<dev_t, BlockDeviceFacts> udev;

    // A disk and one partition of it in the fake sysfs, linked as the kernel links them.
    void addDisk(const std::string& disk, unsigned major, unsigned minor, bool removable, bool readOnly,
                 std::uint64_t partitionSectors)
    {
        // Each disk gets its own folder and one partition folder named disk plus "1". The disk's
        // major:minor links to the disk and minor+1 links to the partition, so sdb at 8:16 gives
        // 8:17 for sdb1, the number the mount table uses.
        const std::string diskFolder = sysfs + "/devices/" + disk;
        // Creating the partition folder creates the disk folder above it, so the files written
        // next have a folder to go into.
        std::filesystem::create_directories(diskFolder + "/" + disk + "1");
        std::filesystem::create_directories(sysfs + "/dev/block");
        writeFile(diskFolder + "/removable", removable ? "1\n" : "0\n");
        writeFile(diskFolder + "/ro", readOnly ? "1\n" : "0\n");
        writeFile(diskFolder + "/" + disk + "1/partition", "1\n");
        writeFile(diskFolder + "/" + disk + "1/ro", "0\n");
        // The size is in sectors, and the expected keys use sectors times 512. For example,
        // 15625000 sectors give size=8000000000 for STICK.
        writeFile(diskFolder + "/" + disk + "1/size", std::to_string(partitionSectors) + "\n");
        // The link is relative to sysfs/dev/block, so "../../devices/sdb" resolves to
        // sysfs/devices/sdb wherever the scratch folder lies.
        std::filesystem::create_symlink("../../devices/" + disk,
                                        sysfs + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
        std::filesystem::create_symlink("../../devices/" + disk + "/" + disk + "1",
                                        sysfs + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor + 1));
    }

    Fixture()
    {
        // FRAME must exist as a folder because the mount table mounts a volume there and the
        // identity document is saved into it. notes.txt is the target of the file bind mount in
        // the table.
        std::filesystem::create_directories(home + "/FRAME");
        writeFile(home + "/notes.txt", "a file bound over another");
        // These values come back from the FRAME volume in the first test: deviceUUID FRAME-ID,
        // display name, 800 by 600, and size "7.5".
        auto frame = XMLDocumentID::createWithParameters("FRAME-ID", "Kitchen frame", 800, 600, "7.5");
        EXPECT_EQ(frame->saveToFile(home + "/FRAME"), XMLResult::Done);

        addDisk("sdb", 8, 16, true, false, 15625000);    // USB stick
        addDisk("sdc", 8, 32, true, false, 2000000);     // USB picture frame
        // The disk's ro flag is set here, and the expectations below make CARD not writable even
        // though its mount options say rw.
        addDisk("sdd", 8, 48, true, true, 3900000);      // SD reader, write-protect switch on
        // mmcblk0 is not removable, but its device type is SD, and the expectations make it USB.
        // mmcblk1 has type MMC and is expected as HD.
        addDisk("mmcblk0", 179, 0, false, false, 3000000); // SD card in a laptop's reader
        std::filesystem::create_directories(sysfs + "/devices/mmcblk0/device");
        writeFile(sysfs + "/devices/mmcblk0/device/type", "SD\n");
        addDisk("mmcblk1", 179, 8, false, false, 4000000); // soldered-in eMMC
        std::filesystem::create_directories(sysfs + "/devices/mmcblk1/device");
        writeFile(sysfs + "/devices/mmcblk1/device/type", "MMC\n");
        // sde is not removable either. It carries UDISKS_SYSTEM=0 in its udev facts and is
        // expected as USB.
        addDisk("sde", 8, 64, false, false, 1000000);      // a disk udisks is told is not the system's
        // sr0 has no partition, so its removable and size files sit in the device folder itself.
        // Its link 11:0 is the number its mount uses.
        std::filesystem::create_directories(sysfs + "/devices/sr0");
        writeFile(sysfs + "/devices/sr0/removable", "1\n");
        writeFile(sysfs + "/devices/sr0/size", "9180416\n");
        std::filesystem::create_symlink("../../devices/sr0", sysfs + "/dev/block/11:0");

        // Facts are keyed by the partition's number, 8:17, not the disk's 8:16. The hex vendor and
        // product IDs show up in decimal in the keys: 0781 gives 1921 and 5567 gives 21863.
        udev[makedev(8, 17)] = {{{"ID_BUS", "usb"}, {"ID_FS_UUID", "1234-ABCD"}, {"ID_FS_LABEL", "STICK"},
                                 {"ID_PART_ENTRY_NUMBER", "1"}, {"ID_VENDOR", "Maker"}, {"ID_MODEL", "Stick"}},
                                {{"idVendor", "0781"}, {"idProduct", "5567"}, {"serial", "4C530001"}, {"product", "Stick"}}};
        udev[makedev(8, 33)] = {{{"ID_BUS", "usb"}, {"ID_FS_UUID", "FRAME-UUID"}, {"ID_PART_ENTRY_NUMBER", "1"}},
                                {{"idVendor", "1d6b"}, {"idProduct", "0104"}, {"serial", "DPF0042"}}};
        udev[makedev(8, 49)] = {{{"ID_BUS", "usb"}, {"ID_FS_UUID", "5E1F-0001"}, {"ID_PART_ENTRY_NUMBER", "1"}},
                                {{"idVendor", "05e3"}, {"idProduct", "0751"}, {"serial", "000000001"}}};
        // The MMC cases have no second map, so their keys show SerialNumber=(null) and Unknown
        // vendor and product.
        udev[makedev(179, 1)] = {{{"DEVNAME", "/dev/mmcblk0p1"}, {"ID_FS_UUID", "5D3C-0001"}, {"ID_PART_ENTRY_NUMBER", "1"},
                                  {"DEVPATH", "/devices/pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0/mmcblk0p1"}},
                                 {}};
        udev[makedev(179, 9)] = {{{"DEVNAME", "/dev/mmcblk1p1"}, {"ID_FS_UUID", "EMMC-UUID"}, {"ID_PART_ENTRY_NUMBER", "1"},
                                  {"DEVPATH", "/devices/platform/emmc/mmc_host/mmc1/mmc1:0001/block/mmcblk1/mmcblk1p1"}},
                                 {}};
        udev[makedev(8, 65)] = {{{"ID_BUS", "ata"}, {"ID_FS_UUID", "DOCK-UUID"}, {"UDISKS_SYSTEM", "0"},
                                 {"ID_PART_ENTRY_NUMBER", "1"}},
                                {}};
        // The DVD media flag makes this volume a DVD with mediaType DVD-ROM, and its file-system
        // UUID becomes the key's creationTime.
        udev[makedev(11, 0)] = {{{"ID_CDROM", "1"}, {"ID_CDROM_MEDIA_DVD", "1"}, {"ID_FS_UUID", "2021-05-01-12-00-00-00"},
                                 {"ID_FS_LABEL", "HOLIDAY"}},
                                {}};
    }

    // Lines follow the mountinfo layout: id, parent, major:minor, root, mount point, options,
    // optional fields, "-", file system, source, super options. Of the 16 lines, proc, /boot,
    // /run, the snap and the bound file give no volume, which leaves 11.
    std::string mountTable() const
    {
        return "20 1 0:30 / / rw,relatime shared:1 - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
               "21 20 0:5 / /proc rw,nosuid - proc proc rw\n"
               "22 20 8:1 / /boot rw,relatime - ext4 /dev/sda1 rw\n"
               "23 20 0:25 / /run rw,nosuid - tmpfs tmpfs rw,mode=755\n"
               "30 20 8:17 / /media/" + user + "/STICK rw,nosuid,nodev - vfat /dev/sdb1 rw,fmask=0022\n"
               "31 20 8:33 / " + home + "/FRAME rw,nosuid,nodev - vfat /dev/sdc1 rw\n"
               "32 20 8:49 / /run/media/" + user + "/CARD rw,nosuid - vfat /dev/sdd1 rw\n"
               "33 20 11:0 / /media/" + user + "/HOLIDAY ro,nosuid - iso9660 /dev/sr0 ro\n"
               "34 20 0:60 / /mnt/share rw,relatime - cifs //server/photos rw,vers=3.1.1\n"
               "35 20 0:61 / /mnt/nas rw,relatime - nfs4 nas:/export/photos rw,vers=4.2\n"
               "36 20 0:45 /@photos /mnt/photos rw,relatime - btrfs /dev/sda2 rw,subvol=/@photos\n"
               "37 20 8:2 /etc/hosts.real " + home + "/notes.txt rw,relatime - ext4 /dev/sda2 rw\n"
               "38 20 7:3 / /snap/core/1 ro,nodev - squashfs /dev/loop3 ro\n"
               "39 20 179:1 / /media/" + user + "/SDCARD rw,nosuid - exfat /dev/mmcblk0p1 rw\n"
               "40 20 179:9 / /mnt/emmc rw,relatime - ext4 /dev/mmcblk1p1 rw\n"
               "41 20 8:65 / /media/" + user + "/DOCK rw,nosuid - ext4 /dev/sde1 rw\n";
    }

    // Both lambdas capture copies, of the table text and of the udev map, so later changes to the
    // fixture do not reach sources already made. A device with no entry, such as 8:1 or 0:30,
    // answers nullopt.
    VolumeFactsSources sources() const
    {
        VolumeFactsSources result;
        result.mountTableText = [table = mountTable()] { return table; };
        result.blockDevice = [devices = udev](dev_t device) -> std::optional<BlockDeviceFacts> {
            const auto found = devices.find(device);
            if (found == devices.end())
                return std::nullopt;
            return found->second;
        };
        result.homeFolder = home;
        result.userName = user;
        return result;
    }
};

// One row per volume: type is compared with the type name, and key is the whole key string the
// volume is expected to build.
struct Expected {
    std::string mountPoint;
    const char* type;
    bool frame;
    bool writable;
    std::string key;
    std::string relativePath;
};

// The fact and lock sources are installed only for the length of this call, with sysfs pointed at
// the fixture's tree. The infos are returned after both scopes end, keyed by mount point.
std::map<std::string, Ref<ZovVolumeInfo>> describeVolumes(const Fixture& fixture)
{
    ScopedVolumeFactsSources facts(fixture.sources());
    VolumeLockSources locks;
    locks.sysfsRoot = fixture.sysfs;
    ScopedVolumeLockSources lockSources(locks);
    std::map<std::string, Ref<ZovVolumeInfo>> infos;
    // Numbers start at -1 and drop by one for each mount handed over, even when no info comes back
    // for it.
    std::int16_t refNum = -1;
    // volumeMounts is given the sources installed two lines up, so it filters with the fixture's
    // udev facts.
    for (const MountTableEntry& mount : volumeMounts(parseMountTable(fixture.mountTable()), volumeFactsSources()))
        if (Ref<ZovVolumeInfo> info = ZovVolumeInfo::volumeInfoWithMount(mount, refNum--))
            infos[mount.mountPoint] = info;
    return infos;
}

} // namespace

TEST(VolumeInfo, FixtureTableGivesTypeCategoryWritabilityAndKey)
{
    Fixture fixture;
    const std::map<std::string, Ref<ZovVolumeInfo>> infos = describeVolumes(fixture);

    // Key fields always appear in the same order, with (null) or Unknown for missing facts.
    // Network volumes use "source mountpoint" as creationTime and the mount point as vendor ID.
    // The type name Nework is compared as written.
    const std::vector<Expected> expected {
        {"/", "HD", false, true, "creationTime=overlay /;SerialNumber=(null);ZovVendorIDParameter=Unknown;"
                                 "ZovProductIDParameter=Unknown;DeviceType=HD;size=(null);PartitionID=(null);", "/"},
        {"/media/alice/STICK", "USB", false, true,
         "creationTime=1234-ABCD;SerialNumber=4C530001;ZovVendorIDParameter=1921;ZovProductIDParameter=21863;"
         "DeviceType=USB;size=8000000000;PartitionID=1;", "STICK"},
        {fixture.home + "/FRAME", "USB", true, true,
         "creationTime=FRAME-UUID;SerialNumber=DPF0042;ZovVendorIDParameter=7531;ZovProductIDParameter=260;"
         "DeviceType=USB;size=1024000000;PartitionID=1;", fixture.home + "/FRAME"},
        {"/run/media/alice/CARD", "USB", false, false,
         "creationTime=5E1F-0001;SerialNumber=000000001;ZovVendorIDParameter=1507;ZovProductIDParameter=1873;"
         "DeviceType=USB;size=1996800000;PartitionID=1;", "CARD"},
        {"/media/alice/HOLIDAY", "DVD", false, false,
         "creationTime=2021-05-01-12-00-00-00;SerialNumber=(null);ZovVendorIDParameter=Unknown;"
         "ZovProductIDParameter=Unknown;DeviceType=DVD;size=4700372992;PartitionID=0;", "HOLIDAY"},
        {"/mnt/share", "Nework", false, true,
         "creationTime=//server/photos /mnt/share;SerialNumber=(null);ZovVendorIDParameter=/mnt/share;"
         "ZovProductIDParameter=Unknown;DeviceType=Nework;size=(null);PartitionID=(null);", "share"},
        {"/mnt/nas", "Nework", false, true,
         "creationTime=nas:/export/photos /mnt/nas;SerialNumber=(null);ZovVendorIDParameter=/mnt/nas;"
         "ZovProductIDParameter=Unknown;DeviceType=Nework;size=(null);PartitionID=(null);", "nas"},
        {"/media/alice/SDCARD", "USB", false, true,
         "creationTime=5D3C-0001;SerialNumber=(null);ZovVendorIDParameter=Unknown;ZovProductIDParameter=Unknown;"
         "DeviceType=USB;size=1536000000;PartitionID=1;", "SDCARD"},
        {"/mnt/emmc", "HD", false, true,
         "creationTime=EMMC-UUID;SerialNumber=(null);ZovVendorIDParameter=Unknown;ZovProductIDParameter=Unknown;"
         "DeviceType=HD;size=2048000000;PartitionID=1;", "emmc"},
        {"/media/alice/DOCK", "USB", false, true,
         "creationTime=DOCK-UUID;SerialNumber=(null);ZovVendorIDParameter=Unknown;ZovProductIDParameter=Unknown;"
         "DeviceType=USB;size=512000000;PartitionID=1;", "DOCK"},
        {"/mnt/photos", "HD", false, true,
         "creationTime=/dev/sda2 /mnt/photos;SerialNumber=(null);ZovVendorIDParameter=Unknown;"
         "ZovProductIDParameter=Unknown;DeviceType=HD;size=(null);PartitionID=(null);", "photos"},
    };
    // 16 table lines less the five named in the message give the 11 rows expected here.
    ASSERT_EQ(infos.size(), expected.size()) << "proc, /boot, /run, snaps and the bound file are no volumes";
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.mountPoint);
        ASSERT_TRUE(infos.count(e.mountPoint));
        const ZovVolumeInfo& info = *infos.at(e.mountPoint);
        EXPECT_EQ(info.type(), e.type);
        EXPECT_EQ(info.isPictureFrame(), e.frame);
        EXPECT_EQ(info.isWritable(), e.writable);
        EXPECT_EQ(info.key(), e.key);
        EXPECT_EQ(info.relativePath(), e.relativePath);
    }

    // These values are the ones stored in the identity document the fixture saved into FRAME.
    const ZovVolumeInfo& frame = *infos.at(fixture.home + "/FRAME");
    EXPECT_EQ(frame.deviceCategory(), ZovDeviceInfo::pictureFrameCategory());
    EXPECT_TRUE(frame.deviceHandledByUser());
    EXPECT_EQ(frame.displayName(), "Kitchen frame");
    EXPECT_EQ(frame.pictureFrameWidth().toInt64(), 800);
    EXPECT_EQ(frame.pictureFrameHeight().toInt64(), 600);
    EXPECT_EQ(frame.pictureFrameSize(), "7.5");
    EXPECT_EQ(frame.deviceUUID(), "FRAME-ID");

    const ZovVolumeInfo& stick = *infos.at("/media/alice/STICK");
    EXPECT_EQ(stick.name(), "STICK");
    // A plain stick has no device category; only the frame has one, the picture-frame category.
    EXPECT_FALSE(stick.deviceCategory());
    EXPECT_TRUE(stick.isRemovable());
    EXPECT_TRUE(stick.isEjectable());
    EXPECT_EQ(stick.deviceUUID(), stick.key());

    EXPECT_EQ(infos.at("/media/alice/HOLIDAY")->parameter("mediaType").toString(), "DVD-ROM");
    const ZovVolumeInfo& share = *infos.at("/mnt/share");
    // A cifs source //server/photos is reported as an smb URL. The share has no mountPoint
    // parameter, while the nfs volume does.
    EXPECT_EQ(share.url(), "smb://server/photos");
    EXPECT_EQ(share.parameter("url").toString(), "smb://server/photos");
    EXPECT_TRUE(share.parameter("mountPoint").isNull());
    EXPECT_EQ(infos.at("/mnt/nas")->parameter("mountPoint").toString(), "/mnt/nas");

    // The same devices give the same keys in another run.
    const std::map<std::string, Ref<ZovVolumeInfo>> again = describeVolumes(fixture);
    // A second pass builds new infos from the same fixture. Each must match the first by key and
    // by isEqual.
    for (const auto& [mountPoint, info] : infos) {
        EXPECT_EQ(again.at(mountPoint)->key(), info->key()) << mountPoint;
        EXPECT_TRUE(again.at(mountPoint)->isEqual(*info));
    }
}

TEST(VolumeInfo, FrameCategoryWritesAndRemovesTheIdentityFile)
{
    Fixture fixture;
    const std::map<std::string, Ref<ZovVolumeInfo>> infos = describeVolumes(fixture);
    ZovVolumeInfo& frame = *infos.at(fixture.home + "/FRAME");
    // The identity document sits in the volume's top folder under this name, and createWithXMLFile
    // reads it from the folder.
    const std::string file = fixture.home + "/FRAME/.VistelDPF-ID.xml";

    // Leaving the frame category removes the identity document, so access fails.
    frame.setDeviceCategory(ZovDeviceInfo::generalUSBFileStorageCategory());
    EXPECT_NE(::access(file.c_str(), F_OK), 0);

    // The display name and width are changed before the frame category is set back, so the
    // rewritten document carries them. Height, UUID and size stay as first saved.
    frame.setDisplayName("Hall frame");
    frame.setPictureFrameWidth(1024);
    frame.setDeviceCategory(ZovDeviceInfo::pictureFrameCategory());
    auto written = XMLDocumentID::createWithXMLFile(fixture.home + "/FRAME");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->getDeviceUUID(), "FRAME-ID");
    EXPECT_EQ(written->getDisplayname(), "Hall frame");
    EXPECT_EQ(written->getFrameSize(), "7.5");
    EXPECT_EQ(written->getResolution().width, 1024.0f);
    EXPECT_EQ(written->getResolution().height, 600.0f);

    // A volume that answers has free space to tell.
    EXPECT_TRUE(frame.verifySynchronously());
    EXPECT_GT(frame.freeBytes(), 0u);
}

// freeBytes blocks until the test sets shareAnswers, standing for a network share that does not
// reply.
TEST(VolumeInfo, DeadShareAnswersWithoutWaitingForIt)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool shareAnswers = false;
    std::atomic<int> reads {0};
    VolumeFactsSources sources;
    // No block device facts and no mount table source: the share comes only from the line parsed
    // below.
    sources.blockDevice = [](dev_t) { return std::nullopt; };
    sources.userName = user;
    sources.freeBytes = [&](const std::string&) -> std::optional<std::uint64_t> {
        // Counts how often the volume asks for free space, to tell a started read from one still
        // pending.
        ++reads;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return shareAnswers; });
        return 1234;
    };
    ScopedVolumeFactsSources facts(sources);
    const std::vector<MountTableEntry> table
        = parseMountTable("34 20 0:60 / /mnt/share rw,relatime - cifs //server/photos rw\n");
    Ref<ZovVolumeInfo> share = ZovVolumeInfo::volumeInfoWithMount(table.at(0), -1);

    EXPECT_FALSE(share->verifySynchronously()) << "a share that does not answer is not available";
    EXPECT_EQ(share->freeBytes(), 0u);
    // After one verify and one freeBytes call, the source has been entered only once.
    EXPECT_EQ(reads, 1) << "the stuck read is waited for again, not started again";

    {
        // The flag is set under the mutex and then all waiters are woken, so the blocked call
        // returns 1234.
        std::lock_guard lock(mutex);
        shareAnswers = true;
    }
    changed.notify_all();
    EXPECT_TRUE(share->verifySynchronously());
    EXPECT_EQ(share->freeBytes(), 1234u);
}

TEST(VolumeInfo, MountTableFieldsAndOptions)
{
    // The octal escape \040 in the mount point reads as a space. The optional fields shared:7
    // master:1 come before "-" and are skipped.
    const std::vector<MountTableEntry> table = parseMountTable(
        "36 25 8:17 / /media/alice/My\\040Card rw,nosuid shared:7 master:1 - vfat /dev/sdb1 ro,fmask=0022\n"
        "bad line\n"
        "37 25 0:50 /sub /mnt/x rw - tmpfs tmpfs rw,size=4096k\n"
        // Device numbers that do not fit, or are not two numbers: the line is not read.
        "38 25 4294967296:1 / /mnt/a rw - ext4 /dev/a rw\n"
        "39 25 -8:1 / /mnt/b rw - ext4 /dev/b rw\n"
        "40 25 8:1:2 / /mnt/c rw - ext4 /dev/c rw\n"
        "41 25 8: / /mnt/d rw - ext4 /dev/d rw\n");
    // Only the first and third lines survive. "bad line" and the four bad device numbers are
    // dropped; 4294967296 is 2^32.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].mountId, 36);
    EXPECT_EQ(table[0].parentId, 25);
    EXPECT_EQ(table[0].mountPoint, "/media/alice/My Card");
    EXPECT_EQ(table[0].device, makedev(8, 17));
    EXPECT_EQ(table[0].mountOptions, "rw,nosuid");
    EXPECT_EQ(table[0].superOptions, "ro,fmask=0022");
    // "ro" is found in the super options although the mount options say rw.
    EXPECT_TRUE(table[0].hasOption("ro")) << "read-only file system";
    // Options match whole: fmask=0022 does not count as fmask.
    EXPECT_FALSE(table[0].hasOption("fmask"));
    EXPECT_EQ(table[1].root, "/sub");
    EXPECT_FALSE(table[1].hasOption("ro"));
}

TEST(VolumeInfo, RelativePathsAndFrameSizes)
{
    VolumeFactsSources sources;
    sources.userName = user;
    sources.blockDevice = [](dev_t) { return std::nullopt; };
    ScopedVolumeFactsSources facts(sources);
    // Under /media/<user>, /run/media/<user>, /media, /mnt and /volumes, only the last name is
    // kept. /media/bob keeps bob because the user is alice, and other paths stay whole.
    const std::pair<const char*, const char*> paths[] = {
        {"/", "/"},
        {"/media/alice/Card", "Card"},
        {"/run/media/alice/Card", "Card"},
        {"/media/Card", "Card"},
        {"/mnt/Card", "Card"},
        {"/volumes/Card", "Card"},
        {"/srv/photos", "/srv/photos"},
        {"/media/bob/Card", "bob/Card"},
    };
    for (const auto& [mountPoint, relative] : paths) {
        // Only the mount point, file system and source are set; the device number stays at its
        // default.
        MountTableEntry mount;
        mount.mountPoint = mountPoint;
        mount.fileSystem = "tmpfs";
        mount.source = "tmpfs";
        EXPECT_EQ(ZovVolumeInfo::volumeInfoWithMount(mount, -1)->relativePath(), relative) << mountPoint;
    }

    // Sizes get thousands commas and at most one decimal, and a decimal that rounds to zero is
    // dropped: 10.04 gives "10".
    const std::pair<double, const char*> sizes[] = {{7, "7"}, {7.5, "7.5"}, {1234, "1,234"}, {1234567.25, "1,234,567.2"},
                                                    {10.04, "10"}};
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(ZovVolumeInfo::frameSizeText(size), text) << size;
}

namespace {

// Makes the protected key and type setters callable from the test. The name "Device" is what
// displayName falls back to.
class TestDevice : public ZovDeviceInfo {
public:
    using ZovDeviceInfo::generateDeviceKey;
    using ZovDeviceInfo::setKey;
    using ZovDeviceInfo::setType;
    TestDevice() { setName("Device"); }
};

} // namespace

TEST(DeviceInfo, ParametersAndKeys)
{
    auto device = Ref<TestDevice>::adopt(new TestDevice());
    // An empty Value reads back as "Unknown"; a number reads back as its decimal text.
    device->setVendorID(Value());
    EXPECT_EQ(device->vendorID(), "Unknown");
    device->setVendorID(1452);
    EXPECT_EQ(device->vendorID(), "1452");
    EXPECT_EQ(device->displayName(), "Device");
    // nullopt clears the display name, so the name shows again.
    device->setDisplayName(std::nullopt);
    EXPECT_EQ(device->displayName(), "Device");
    device->setDisplayName("Shown");
    EXPECT_EQ(device->displayName(), "Shown");
    device->setDeviceModelVersion("2");
    // nullopt here leaves the stored "2" in place, as the next check shows.
    device->setDeviceModelVersion(std::nullopt);
    EXPECT_EQ(device->setDeviceModelVersion(), "2");

    // Each listed name gives "name=value;" in the order given. Repeats are repeated, and an
    // unknown name gives (null).
    EXPECT_EQ(device->generateDeviceKey({"DeviceModelVersion", "Missing", "DeviceModelVersion"}),
              "DeviceModelVersion=2;Missing=(null);DeviceModelVersion=2;");
    try {
        // An empty key throws an Exception. The FAIL is only reached if it does not.
        device->setKey("");
        FAIL() << "an empty key is refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "Invalid key");
        EXPECT_EQ(e.reason(), "- (void) setKey : (NSString *) deviceKey");
    }

    auto other = Ref<TestDevice>::adopt(new TestDevice());
    device->setKey("same");
    other->setKey("same");
    device->setType(DeviceType::USB);
    other->setType(DeviceType::USB);
    // The two devices are equal while key and type match. Changing the type alone makes them
    // unequal.
    EXPECT_TRUE(device->isEqual(*other));
    other->setType(DeviceType::ImageCapture);
    EXPECT_FALSE(device->isEqual(*other));
}
