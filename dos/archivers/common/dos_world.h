#pragma once
// What every archiver resolves its DOS names through: the user's drive
// letters and the session (current drive and folders) the interpreter that
// started it hands down in ZK_DOS_SESSION.
#include "dos/drives/drive_map.h"
#include "dos/drives/session.h"

namespace zkarc {

struct DosWorld {
    dos::DriveMap drives;
    dos::Session session;
};

DosWorld OpenDosWorld();

}  // namespace zkarc
