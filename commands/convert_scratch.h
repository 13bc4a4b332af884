#pragma once
// The scratch folder of a conversion beyond the conversion itself: a
// signal that ends the program (SIGTERM, SIGHUP, SIGINT) clears it on the
// way out, and a program killed outright leaves it to the next start,
// which clears it when the marker beside the work files proves it ours
// and names no other program still running.
#include <filesystem>
#include <string>

namespace dos {
class DriveMap;
class Session;
}  // namespace dos

namespace commands {

// Written beside the work files in HomeDir while the scratch folder is
// ours, naming that very folder (ScratchIdentity); a folder "convert"
// it does not name was made by the user and is never touched. A dot-name:
// no DOS program sees it, lists it or deletes it.
inline constexpr const char* kScratchMarker = ".zk-convert-scratch";

// The marker's text: the folder's identity (ScratchIdentity), then the
// process id of the program that made it.
std::string ScratchMarkerText(const std::string& identity);
// The identity a marker names (its first line).
std::string MarkerIdentity(const std::string& marker_text);
// Whether the marker names a program other than this one that still runs
// (the same executable under the process id it gives).
bool MarkerOwnerRuns(const std::string& marker_text);

// From now until ReleaseScratchOnExit, a way out by a signal removes the
// folder with everything in it, then the marker. Both paths are on the
// host; they are opened now, so the signal handler needs no lookup.
void ClearScratchOnExit(const std::filesystem::path& scratch, const std::filesystem::path& marker);
void ReleaseScratchOnExit() noexcept;

// At start: clears the leftover of a conversion that never ended (its
// program killed outright). Nothing is touched unless the marker names
// this very folder and no program that still runs; failures are left to
// the next conversion, which meets the same folder.
void ClearLeftoverScratch(const dos::Session& session, const dos::DriveMap& drives);

}  // namespace commands
