// Linked into every test binary: before main(), the process gets folders of its own (HOME, the
// XDG folders, TMPDIR) and, where allowed, a mount namespace of its own without the machine's
// removable volumes, and reads the time zone.
#include <ctime>

#include "MountNamespace.h"
#include "TestSupport.h"

namespace {

// The C library reads the time zone at its first local-time call, and that first read is not
// safe against a second thread's: read it while the process has one thread, as the program does
// at its start.
const bool timeZoneRead = (::tzset(), true);

const bool privateFolders = !vistel::test::privateTestFolder().empty();
const bool privateMounts = vistel::test::usePrivateMounts();

} // namespace
