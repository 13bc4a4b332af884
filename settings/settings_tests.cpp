// The settings record on disk, read and written through the real file
// services in a private drive C:.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dos/drives/drive_map.h"
#include "dos/drives/files.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"
#include "settings/settings.h"

namespace settings {
namespace {

// Each test gets fresh file services whose current folder is C:\ZELKOR, since the settings file is
// opened by its bare name. config_ is the same file seen from the host, so tests can plant and
// check raw bytes without going through the code under test.
class SettingsFile : public dos::testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        // No world of its own: nothing may be made (it would land in the
        // current folder).
        if (HasFatalFailure()) return;
        // The order matters: the session loads from the drive map, and the file services are built
        // on both.
        drives_.emplace(dos::DriveMap::Open());
        session_.emplace(dos::Session::Load(*drives_));
        session_->set_current_drive('C');
        files_.emplace(*session_, *drives_);
        files_->MakeDirectory("C:\\ZELKOR");
        files_->ChangeDirectory("C:\\ZELKOR");
        config_ = drives_->Root('C') / "ZELKOR" / "zk30.cfg";
    }
    void TearDown() override {
        // The file services end before the base class takes its world down, while the session and
        // drive map they were built on still exist.
        files_.reset();
        World::TearDown();
    }

    std::optional<dos::DriveMap> drives_;
    std::optional<dos::Session> session_;
    std::optional<dos::FileServices> files_;
    std::filesystem::path config_;
    // 9 characters plus 41 blanks make one 50-byte field.
    const std::string home_ = "C:\\ZELKOR" + std::string(41, ' ');
};

TEST_F(SettingsFile, FirstStartCreatesBothPathsAsHomeDir) {
    SettingsState state;
    EXPECT_EQ(LoadSettings(*files_, state, "C:\\ZELKOR"), Loaded::Created);
    EXPECT_EQ(Slurp(config_), home_ + home_);
    // Nothing was read: the working copies keep what they held.
    EXPECT_EQ(state.SourceDir, "");
    // The second load finds the 100 bytes the first one wrote, so it takes the reading branch and
    // fills the working and Saved copies.
    EXPECT_EQ(LoadSettings(*files_, state, "C:\\ZELKOR"), Loaded::Read);
    EXPECT_EQ(state.SourceDir, home_);
    EXPECT_EQ(state.SavedTargetDir, home_);
}

TEST_F(SettingsFile, FilesOfEveryLength) {
    const std::string a50 = "A:\\" + std::string(47, 'a');
    const std::string b50 = "B:\\" + std::string(47, 'b');
    struct Case {
        std::string content;
        std::string source, target;
    };
    // The lengths straddle the 100-byte record: 1 byte, 99 (one short, so the target gains one
    // blank), exactly 100, and 5000, where the rest is ignored.
    const Case cases[] = {
        {"D", "D" + std::string(49, ' '), std::string(50, ' ')},
        {std::string(99, 'x'), std::string(50, 'x'), std::string(49, 'x') + " "},
        {a50 + b50, a50, b50},
        {a50 + b50 + std::string(4900, 'z'), a50, b50},
        // NUL padding, as some editors and old tools leave it, reads as blanks.
        {"D:\\DATA" + std::string(43, '\0') + "E:\\X" + std::string(46, '\0'), "D:\\DATA" + std::string(43, ' '),
         "E:\\X" + std::string(46, ' ')},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(config_);
        Make(std::filesystem::relative(config_, root_), c.content);
        SettingsState state;
        ASSERT_EQ(LoadSettings(*files_, state, "C:\\ZELKOR"), Loaded::Read) << c.content.size();
        // After Loaded::Read the file is still open, so it is closed before the host side looks at
        // it.
        files_->CloseAll();
        EXPECT_EQ(state.SourceDir, c.source) << c.content.size() << " bytes";
        EXPECT_EQ(state.TargetDir, c.target) << c.content.size() << " bytes";
        EXPECT_EQ(Slurp(config_), c.content) << "reading changed a file of " << c.content.size();
    }
}

TEST_F(SettingsFile, SaveUpperCasesCutsAndKeepsBytesAfterTheRecord) {
    const std::string tail(4900, 'z');
    Make(std::filesystem::relative(config_, root_), home_ + home_ + tail);
    SettingsState state;
    LoadSettings(*files_, state, "C:\\ZELKOR");
    files_->CloseAll();
    state.SourceDir = "c:\\work\\in";
    state.TargetDir = "d:\\" + std::string(57, 'q');  // 60 characters
    SaveSettings(*files_, state);
    EXPECT_EQ(Slurp(config_), "C:\\WORK\\IN" + std::string(40, ' ') + "D:\\" + std::string(47, 'Q') + tail);
}

// Unlike a save, a swap does not change case, so the mixed-case path must come back exactly.
TEST_F(SettingsFile, SwapTwiceRestoresTheFileByteForByte) {
    const std::string original = "c:\\Mixed Case" + std::string(37, ' ') + "D:\\DATA" + std::string(43, ' ') + "tail";
    Make(std::filesystem::relative(config_, root_), original);
    SettingsState state;
    LoadSettings(*files_, state, "C:\\ZELKOR");
    files_->CloseAll();
    SwapSettings(*files_, state);
    EXPECT_EQ(Slurp(config_).substr(0, 100), original.substr(50, 50) + original.substr(0, 50));
    EXPECT_EQ(state.SourceDir, original.substr(50, 50));
    // No load is needed in between: the first swap read its record back into the state, and this
    // one starts from there.
    SwapSettings(*files_, state);
    EXPECT_EQ(Slurp(config_), original);
}

}  // namespace
}  // namespace settings
