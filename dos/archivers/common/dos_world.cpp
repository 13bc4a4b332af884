/*
 * Opens the drive map, then loads the session with it.
 */
#include "dos/archivers/common/dos_world.h"

#include <utility>

namespace zkarc {

DosWorld OpenDosWorld() {
    dos::DriveMap drives = dos::DriveMap::Open();
    dos::Session session = dos::Session::Load(drives);
    // Moved only now, as Load reads drives.
    return {std::move(drives), std::move(session)};
}

}  // namespace zkarc
