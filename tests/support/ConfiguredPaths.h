#pragma once
// Files of the tree and of the build that tests and benchmarks read: the test data, the helper
// programs, the plug-in folders. The build names them to the compiler as calls of these
// functions with paths relative to the source or build folder (vistel_path_definitions in
// cmake/Vistel.cmake), and this header is included into every file it compiles that way; the
// folders themselves live in one small file per program. The objects of every other file are
// then the same in any checkout of the tree, so a second clone is served by the compiler cache.

namespace vistel::test {

// The file or folder `relative` below the source folder the build was configured from, as an
// absolute path that lives as long as the process.
const char* sourcePath(const char* relative);

// The same below the build folder.
const char* buildPath(const char* relative);

} // namespace vistel::test
