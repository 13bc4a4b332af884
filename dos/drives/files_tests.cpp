// File services as the front end uses them: record files, text files,
// directories and deleting with wildcards, on real files.
#include <functional>

#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/files.h"
#include "dos/drives/session.h"
#include "dos/drives/test_world.h"

namespace fs = std::filesystem;

namespace dos {
namespace {

// Returns the number of the Failure the action throws, or 0 when it throws nothing; 0 is no
// failure code, so the two cannot be confused. Other exceptions pass through and fail the test.
int FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

// Drive C in the test folder, current directory \ZELKOR, with a session
// file so that ChangeDirectory can be seen to save it.
class Files : public testing::World {
protected:
    void SetUp() override {
        World::SetUp();
        // No world of its own: nothing may be made (it would land in the
        // current folder).
        if (HasFatalFailure()) return;
        MakeDir("c/ZELKOR");
        drives_ = DriveMap::OpenAt(root_ / "map");
        drives_.Add('c', root_ / "c");
        session_ = Session::Create();
        session_.set_current_dir('C', "\\ZELKOR");
        // Made last, since it keeps references to session_ and drives_. The assignments above
        // replace the contents of those members, not the objects, so the references hold for the
        // whole test.
        files_ = std::make_unique<FileServices>(session_, drives_);
    }
    void TearDown() override {
        // The services go first because they refer to the session; then the session's own file is
        // removed.
        files_.reset();
        session_.Remove();
        World::TearDown();
    }

    // The fixture needs values before SetUp runs, so these two start on a folder that is not meant
    // to exist and are replaced there. The order matters: session_ is loaded from drives_, so
    // drives_ must be declared before it.
    DriveMap drives_ = DriveMap::OpenAt("/nonexistent");
    Session session_ = Session::Load(drives_);
    std::unique_ptr<FileServices> files_;
};

TEST_F(Files, RecordFilesOfEverySize) {
    const std::string hundred = std::string(50, 'S') + std::string(50, 'T');
    // The sizes sit around the record length of 100: empty, nearly empty, one short, exact, one
    // over, and two and a half records.
    const struct { std::size_t size; } cases[] = {{0}, {1}, {99}, {100}, {101}, {250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string content;
        // The letters repeat every 26 bytes, which does not divide 100, so records read from a
        // wrong offset show up: byte 0 is 'a', but byte 100 is 'w' (100 % 26 = 22).
        for (std::size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
        Make("c/ZELKOR/zk30.cfg", content);

        const auto file = files_->OpenRecordFile("zk30.cfg", 100);
        EXPECT_EQ(files_->LengthBytes(file), c.size);
        std::string first = content.substr(0, 100);
        first.resize(100, ' ');
        EXPECT_EQ(files_->ReadRecord(file, 1), first);
        // The size test also keeps substr from throwing, as it does when the start lies past the
        // end. For 101 bytes the second record is one letter and 99 blanks.
        std::string second = c.size > 100 ? content.substr(100, 100) : "";
        second.resize(100, ' ');
        EXPECT_EQ(files_->ReadRecord(file, 2), second);
        // Record 9 would start at byte 800, past the end for all the sizes.
        EXPECT_EQ(files_->ReadRecord(file, 9), std::string(100, ' '));

        // Writing record 1 replaces exactly 100 bytes; what follows stays.
        files_->WriteRecord(file, 1, "C:\\ZELKOR");
        files_->CloseAll();
        const std::string after = Slurp(root_ / "c/ZELKOR/zk30.cfg");
        // An assertion that stops the test, because substr(100) below throws on a shorter string.
        // A 1-byte file grows to 100, while one of 250 keeps its size.
        ASSERT_EQ(after.size(), std::max<std::size_t>(c.size, 100));
        EXPECT_EQ(after.substr(0, 100), "C:\\ZELKOR" + std::string(91, ' '));
        EXPECT_EQ(after.substr(100), c.size > 100 ? content.substr(100) : "");
    }

    // A missing file is created empty; a long record is cut.
    const auto file = files_->OpenRecordFile("C:\\ZELKOR\\Convert.Dat", 12);
    EXPECT_TRUE(fs::exists(root_ / "c/ZELKOR/Convert.Dat"));
    EXPECT_EQ(files_->LengthBytes(file), 0u);
    // Record 2 takes bytes 12 to 23, hence the length of 24 below. "FIRST.ZIP" and three blanks
    // are exactly 12 characters, so " and more" is cut off.
    files_->WriteRecord(file, 2, "FIRST.ZIP   and more");
    EXPECT_EQ(files_->LengthBytes(file), 24u);
    EXPECT_EQ(files_->ReadRecord(file, 2), "FIRST.ZIP   ");
    EXPECT_EQ(FailureOf([&] { files_->ReadRecord(file, 0); }), 52);
    files_->CloseAll();
    // The handle was good until CloseAll; now no entry stands behind it.
    EXPECT_EQ(FailureOf([&] { files_->LengthBytes(file); }), 52);
}

// Each case is read to its end and compared whole. The long line of 100000 characters is bigger
// than the 64 KB read buffer, so it has to be put together from more than one read.
TEST_F(Files, TextFilesLineByLine) {
    const struct {
        const char* what;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"LF", "one\ntwo\n", {"one", "two"}},
        {"CR LF and empty lines", "one\r\n\r\nthree\r\n", {"one", "", "three"}},
        {"a last line without an end", "one\nlast", {"one", "last"}},
        {"empty file", "", {}},
        {"Ctrl-Z ends the text", "one\r\ntwo\r\n\x1A\x1A junk", {"one", "two"}},
        {"long line", std::string(100000, 'x') + "\nz", {std::string(100000, 'x'), "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make("c/ZELKOR/Source.dat", c.content);
        const auto file = files_->OpenTextForReading("source.dat");
        std::vector<std::string> lines;
        while (!files_->AtEnd(file)) lines.push_back(files_->ReadLine(file));
        EXPECT_EQ(lines, c.lines);
        // Reading on at the end must fail in each case, also after Ctrl-Z, where the file still
        // holds bytes.
        EXPECT_EQ(FailureOf([&] { files_->ReadLine(file); }), 62);
        files_->CloseAll();
    }
    // The folder exists here and only the file is missing; in the next check the folder itself is
    // missing, which gives 76.
    EXPECT_EQ(FailureOf([&] { files_->OpenTextForReading("Target.dat"); }), 53);
    EXPECT_EQ(FailureOf([&] { files_->OpenTextForReading("C:\\NOPE\\Target.dat"); }), 76);
}

TEST_F(Files, Directories) {
    files_->MakeDirectory("C:\\convert");
    EXPECT_TRUE(fs::is_directory(root_ / "c/convert"));
    // The folder was made in lower case, so this also shows that an existing name is found without
    // regard to case.
    EXPECT_EQ(FailureOf([&] { files_->MakeDirectory("C:\\CONVERT"); }), 58);
    EXPECT_EQ(FailureOf([&] { files_->MakeDirectory("C:\\NOPE\\SUB"); }), 76);

    // CD changes the drive's directory, keeps the drive, and is saved.
    files_->ChangeDirectory("c:\\convert");
    EXPECT_EQ(session_.current_dir('C'), "\\CONVERT");
    EXPECT_EQ(session_.current_drive(), 'C');
    EXPECT_NE(Slurp(session_.file()).find("C=\\CONVERT\n"), std::string::npos);
    // Moves up to the root. The plain names used from here on, such as "CONVERT" and "FILE.TXT",
    // are therefore looked up there, and CONVERT is no longer the current directory, which would
    // keep it from being removed.
    files_->ChangeDirectory("..");
    EXPECT_EQ(session_.current_dir('C'), "\\");
    EXPECT_EQ(FailureOf([&] { files_->ChangeDirectory("NOPE"); }), 76);
    Make("c/file.txt");
    EXPECT_EQ(FailureOf([&] { files_->ChangeDirectory("FILE.TXT"); }), 76);

    Make("c/convert/x.zip");
    EXPECT_EQ(FailureOf([&] { files_->RemoveDirectory("CONVERT"); }), 75);
    fs::remove(root_ / "c/convert/x.zip");
    Make("c/convert/.hidden");  // DOS sees it empty, but it is not: nothing is lost
    EXPECT_EQ(FailureOf([&] { files_->RemoveDirectory("CONVERT"); }), 75);
    fs::remove(root_ / "c/convert/.hidden");
    files_->RemoveDirectory("CONVERT");
    EXPECT_FALSE(fs::exists(root_ / "c/convert"));
    EXPECT_EQ(FailureOf([&] { files_->RemoveDirectory("CONVERT"); }), 76);
    EXPECT_EQ(FailureOf([&] { files_->RemoveDirectory("FILE.TXT"); }), 76);
    EXPECT_EQ(FailureOf([&] { files_->RemoveDirectory("C:\\"); }), 75);
    files_->ChangeDirectory("ZELKOR");
    // ZELKOR is empty on disk, so only its being the current directory can cause this 75.
    EXPECT_EQ(FailureOf([&] { files_->RemoveDirectory("C:\\ZELKOR"); }), 75);
}

TEST_F(Files, DeleteFiles) {
    for (const char* name : {"a.txt", "B.TXT", "Long name of a file.txt", "keep.doc", ".hidden.txt", "dir.txt/x"}) {
        Make(fs::path("c/ZELKOR") / name);
    }
    files_->DeleteFiles("*.TXT");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root_ / "c/ZELKOR")) left.push_back(e.path().filename());
    // directory_iterator promises no order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    // The hidden file is not among the names DOS sees, dir.txt is a folder, and keep.doc does not
    // match. The long name is gone because its alias ends in .TXT.
    EXPECT_EQ(left, (std::vector<std::string>{".hidden.txt", "dir.txt", "keep.doc"}));

    // The hidden file and the folder dir.txt are still there, yet neither counts as a match.
    EXPECT_EQ(FailureOf([&] { files_->DeleteFiles("*.TXT"); }), 53);
    EXPECT_EQ(FailureOf([&] { files_->DeleteFiles("MISSING.DOC"); }), 53);
    EXPECT_EQ(FailureOf([&] { files_->DeleteFiles("C:\\NOPE\\*.*"); }), 76);

    // One name, given by its long host name or by its alias.
    Make("c/ZELKOR/Long name of a file.zip");
    files_->DeleteFiles("Long name of a file.zip");
    EXPECT_FALSE(fs::exists(root_ / "c/ZELKOR/Long name of a file.zip"));
    files_->DeleteFiles("c:\\zelkor\\KEEP.DOC");
    EXPECT_FALSE(fs::exists(root_ / "c/ZELKOR/keep.doc"));

    // Naming a folder deletes nothing in it.
    for (const char* folder : {"DIR.TXT", "DIR.TXT\\", "C:\\ZELKOR", "C:"}) {
        // The spellings cover a folder by name, with a trailing backslash, by full path, and a
        // bare drive, which stands for its current directory. The name is added to the message to
        // tell which one failed.
        EXPECT_EQ(FailureOf([&] { files_->DeleteFiles(folder); }), 53) << folder;
    }
    EXPECT_TRUE(fs::exists(root_ / "c/ZELKOR/dir.txt/x"));
}

}  // namespace
}  // namespace dos
