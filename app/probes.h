#pragma once
// What the front end asks the machine directly: the kind of display, the
// current drive, whether a folder exists, the free space of a drive. The
// parameters are the caller's variables, by reference, in a fixed order;
// truth values are -1 (true) and 0 (false).
#include <string>

namespace dos {
class DriveMap;
class Session;
}  // namespace dos
namespace platform {
class Display;
}

namespace app {

struct Machine {
    platform::Display& display;
    dos::Session& session;
    const dos::DriveMap& drives;
};

// 0 on a monochrome display (video mode 7), -1 on any other.
void VideoIsColor(const Machine& machine, int& result);
// The first character of `text` becomes the current drive's letter; the
// rest stays. The session is read again first: a child may have changed it.
void GetDrive(const Machine& machine, std::string& text);
// -1 when the path names an existing folder, else 0; the current drive and
// directories are not changed. A drive that is not ready fails with 71;
// any other trouble (no such drive, a missing parent) is simply 0.
void DirExists(const Machine& machine, const std::string& path, int& result);
// The drive is the path's first character AND 31 (0: the current drive, so
// a blank queries it; 28 for "\" names no drive). A drive that does not
// exist gives sectors_per_cluster 0xFFFF and no failure; one that is not
// ready fails with 71.
void DiskFree(const Machine& machine, const std::string& path, int& sectors_per_cluster, int& free_clusters,
              int& bytes_per_sector);
}  // namespace app
