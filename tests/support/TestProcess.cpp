// Linked into every test binary: before main(), the process gets folders of its own (HOME, the
// XDG folders, TMPDIR) and, where allowed, a mount namespace of its own without the machine's
// removable volumes.
#include "MountNamespace.h"
#include "TestSupport.h"

namespace {

const bool privateFolders = !vistel::test::privateTestFolder().empty();
const bool privateMounts = vistel::test::usePrivateMounts();

} // namespace
