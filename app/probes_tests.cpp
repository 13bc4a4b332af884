// The machine probes against a private drive map: which drive a path's
// first character names, what a missing or not-ready drive gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/probes.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"
#include "platform/headless_display.h"

namespace app {
namespace {

class Probes : public dos::testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        // No world of its own: nothing may be made (it would land in the
        // current folder).
        if (HasFatalFailure()) return;
        // The map and the session are filled here rather than in a constructor, because the
        // private world has to be set up first.
        drives_.emplace(dos::DriveMap::Open());
        session_.emplace(dos::Session::Load(*drives_));
        // The blank and empty paths stand for the current drive, so it has to be one known to
        // exist.
        session_->set_current_drive('C');
        drives_->Add('T', MakeDir("temp-drive"));
        // The target folder is not made, so X is in the map but not ready, unlike Q, which is not
        // in the map at all.
        drives_->Add('X', root_ / "unplugged");
        MakeDir("data/zelkor/drive_c/ZELKOR");
        Make("data/zelkor/drive_c/FILE.TXT");
    }
    // Machine holds references, so each call gives a fresh view of the same fixture objects.
    Machine machine() { return {display_, *session_, *drives_}; }

    platform::HeadlessDisplay display_{true};
    std::optional<dos::DriveMap> drives_;
    std::optional<dos::Session> session_;
};

TEST_F(Probes, DiskFreeTakesTheDriveFromTheFirstCharacter) {
    struct Case {
        std::string path;
        bool names_a_drive;
    };
    // The letter is the code AND 31: "T" is 84, giving 20, the twentieth letter; a blank is 32,
    // giving 0; the backslash is 92, giving 28, past Z.
    const Case cases[] = {
        {"C:\\ZELKOR", true}, {"c:", true},      {"TEMP", true},  // no colon needed: T
        {" ", true},                                              // drive 0, the current one
        {"", true},           {"\\DATA", false},                  // 28 names no drive
        {"Q:\\", false},                                          // no link
    };
    for (const Case& c : cases) {
        int sectors_per_cluster = 0, free_clusters = 0, bytes_per_sector = 0;
        EXPECT_NO_THROW(DiskFree(machine(), c.path, sectors_per_cluster, free_clusters, bytes_per_sector))
            << "'" << c.path << "'";
        // A real cluster size is clamped to 128 sectors, so 0xFFFF can only mean a missing drive.
        EXPECT_EQ(sectors_per_cluster == 0xFFFF, !c.names_a_drive) << "'" << c.path << "'";
        if (c.names_a_drive) {
            EXPECT_EQ(bytes_per_sector, 512) << "'" << c.path << "'";
        }
    }
}

TEST_F(Probes, ADriveThatIsNotReadyFails71) {
    int a = 0, b = 0, c = 0;
    try {
        DiskFree(machine(), "X:\\", a, b, c);
        ADD_FAILURE() << "no failure";
    } catch (const dos::Failure& failure) {
        EXPECT_EQ(failure.number(), 71);
    }
    int exists = 0;
    try {
        // DirExists turns other drive failures into 0, so this one must be seen to pass through.
        DirExists(machine(), "X:\\SUB", exists);
        ADD_FAILURE() << "no failure";
    } catch (const dos::Failure& failure) {
        EXPECT_EQ(failure.number(), 71);
    }
}

TEST_F(Probes, DirExistsTellsFoldersAndChangesNothing) {
    // A directory other than the root, so that the check at the end would notice a probe that
    // moved it.
    session_->set_current_dir('C', "\\ZELKOR");
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {"C:\\ZELKOR", -1}, {"c:\\zelkor", -1},    {"C:\\", -1},        {"T:\\", -1},
        {"C:\\NOPE", 0},    {"C:\\NOPE\\DEEP", 0}, {"C:\\FILE.TXT", 0}, {"Q:\\", 0},
    };
    for (const auto& c : cases) {
        // Starts at 1, which is neither truth value, so a result left unwritten fails the
        // comparison.
        int result = 1;
        DirExists(machine(), c.path, result);
        EXPECT_EQ(result, c.result) << c.path;
    }
    EXPECT_EQ(session_->current_drive(), 'C');
    EXPECT_EQ(session_->current_dir('C'), "\\ZELKOR");
}

TEST_F(Probes, VideoAndCurrentDrive) {
    int colour = 0;
    VideoIsColor(machine(), colour);
    EXPECT_EQ(colour, -1);
    platform::HeadlessDisplay mono(false);
    // Only the display is swapped; the session and the drives stay those of the fixture.
    VideoIsColor({mono, *session_, *drives_}, colour);
    EXPECT_EQ(colour, 0);

    session_->set_current_drive('T');
    // The colon must survive, since only the first character is replaced.
    std::string drive = "x:";
    GetDrive(machine(), drive);
    EXPECT_EQ(drive, "T:");
}

}  // namespace
}  // namespace app
