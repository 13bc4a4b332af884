#include "app/program.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "app/probes.h"
#include "commands/command_context.h"
#include "commands/convert_scratch.h"
#include "dos/drives/failure.h"
#include "dos/drives/files.h"
#include "dos/drives/session.h"
#include "panes/scroll_files.h"
#include "platform/console.h"
#include "platform/run_command.h"
#include "screen/drive_retry.h"
#include "screen/main_screen.h"
#include "screen/restart.h"
#include "screen/text.h"
#include "settings/setup.h"

namespace app {
namespace {

using screen::EnterRestart;
using screen::RestartPoint;
using screen::RetryWhileNotReady;

class Program {
public:
    Program(platform::Console& console, dos::Session& session, const dos::DriveMap& drives, const StartFolders& start)
        : console_(console), machine_{console.display(), session, drives}, files_(session, drives), start_(start) {}

    ProgramEnd Run();

private:
    void ProgramStart();
    void FullRedraw();
    // Redraw up to the idle state; gives the key that leaves it.
    panes::Dispatch Redraw();
    // Returns on "y", with the screen cleared and all files closed; "n"
    // enters Redraw.
    void ExitPrompt();
    [[noreturn]] void EnterCommand(char command);

    // The command line's folders stand in for the record just read until
    // the file changes (F2 or F8 wrote it): then the file rules again.
    void ApplyStartFolders(settings::SettingsState& settings);

    // HomeDir on the current drive, made and entered; the settings read.
    settings::Loaded EnterHome();
    // Probes and lists both saved paths; a pane that cannot be listed gets
    // the reason instead (a not-ready drive is asked for and never lands
    // here).
    void CaptureListings(std::string& source_problem, std::string& target_problem);
    void LoadPane(std::string_view file, panes::PaneList& pane, std::string& problem);
    // One line in the main window: beside a path's label (column 37) or on
    // a row of its own.
    void ShowProblem(int row, const std::string& problem, int column = 37);

    void ProbeDrives();
    int RunCommandLine(std::string_view line, platform::CommandInput input = platform::CommandInput::Keys,
                       std::string* output = nullptr, std::string* member_list = nullptr, std::string_view then = {});
    commands::CommandContext Context();

    platform::Console& console_;
    Machine machine_;
    dos::FileServices files_;
    std::unique_ptr<ProgramState> state_ = std::make_unique<ProgramState>();
    StartFolders start_;
    std::optional<settings::Settings> record_at_start_;
};

ProgramEnd Program::Run() {
    RestartPoint next = RestartPoint::ProgramStart;
    int failures_in_a_row = 0;
    // The error trap: every number but 71 (which the operation that met it
    // has answered already) restarts silently, unless it keeps coming back
    // before the idle state is reached.
    const auto trap = [&](const dos::Failure& failure) -> std::optional<ProgramEnd> {
        if (++failures_in_a_row >= kFailuresBeforeGivingUp) {
            files_.CloseAll();
            return ProgramEnd{1, std::string("zelkor: ") + failure.what()};
        }
        next = RestartPoint::ProgramStart;
        return std::nullopt;
    };
    for (;;) {
        try {
            switch (next) {
                case RestartPoint::ProgramStart: ProgramStart(); [[fallthrough]];
                case RestartPoint::FullRedraw: FullRedraw(); [[fallthrough]];
                case RestartPoint::Redraw: break;
            }
            const panes::Dispatch leave = Redraw();
            failures_in_a_row = 0;
            if (!leave.exit_prompt) EnterCommand(leave.command);
            ExitPrompt();
            return {0, {}};
        } catch (const screen::Restart& restart) {
            next = restart.point;
        } catch (const dos::Failure& failure) {
            if (auto end = trap(failure)) return *end;
        } catch (const std::bad_alloc&) {
            if (auto end = trap(dos::Failure(dos::FailureCode::OutOfMemory, "memory"))) return *end;
        }
    }
}

void Program::ProgramStart() {
    console_.ClearScreen();
    state_ = std::make_unique<ProgramState>();
    files_.CloseAll();
    int colour = 0;
    VideoIsColor(machine_, colour);
    state_->palette = colour ? screen::ColourPalette() : screen::MonochromePalette();
}

void Program::FullRedraw() { screen::DrawFrame(console_, state_->palette); }

panes::Dispatch Program::Redraw() {
    ProgramState& s = *state_;
    screen::ClearMessageArea(console_, s.palette);
    screen::DrawPaneFrames(console_, s.palette);
    screen::DrawStatic(console_, s.palette);
    screen::ShowWait(console_);
    s.PaneToken = panes::kSourceToken;
    console_.HideKeyLine();
    for (int key = 1; key <= 10; ++key) console_.SetKeyText(key, std::to_string(key % 10));

    s.CurrentDrive = "x:";
    GetDrive(machine_, s.CurrentDrive);
    // HomeDir follows the current drive. Where it cannot be made or its
    // settings file cannot be kept (a read-only drive, "/" for a normal
    // user) every start would fail the same way: the program goes back to
    // its own drive instead and says so.
    std::string home_message;
    settings::Loaded loaded;
    try {
        loaded = EnterHome();
    } catch (const dos::Failure& failure) {
        if (failure.code() == dos::FailureCode::DiskNotReady || s.CurrentDrive == "C:") throw;
        home_message = s.HomeDir + ": " + dos::FailureMessage(failure.code()) + "; back on C:\\ZELKOR";
        files_.CloseAll();
        machine_.session.set_current_drive('C');
        machine_.session.Save();
        s.CurrentDrive = "x:";
        GetDrive(machine_, s.CurrentDrive);
        loaded = EnterHome();
    }

    // A saved path that cannot be listed (one no DOS name could hold, a
    // drive that does not exist, a listing that fails) leaves its pane empty
    // with a line saying why, and the program reaches its idle state: the
    // user can mend the path with F2. Only a drive that is not ready is
    // asked for, as everywhere.
    std::string source_problem;
    std::string target_problem;
    if (loaded == settings::Loaded::Read) {
        ApplyStartFolders(s.settings);
        CaptureListings(source_problem, target_problem);
    }
    screen::ShowWait(console_);
    s.listings.Source.ResetCounters();
    s.listings.Target.ResetCounters();
    console_.SetColors(s.palette.TextColor, 0);
    screen::ShowPaths(console_, s.palette, s.settings.SourceDir, s.settings.TargetDir);
    if (loaded == settings::Loaded::Read) {
        LoadPane("Source.dat", s.listings.Source, source_problem);
        LoadPane("Target.dat", s.listings.Target, target_problem);
    } else {
        // The first pass of a new HomeDir: no listing, and the opening's
        // failure restarts the program, which then lists the new record.
        panes::LoadLists(console_, files_, s.listings);
    }
    panes::FilterLists(s.listings);
    ShowProblem(3, source_problem);
    ShowProblem(5, target_problem);
    if (!home_message.empty()) ShowProblem(8, home_message, 23);
    console_.SetColors(s.palette.TextColor, 0);
    return panes::ScrollFiles(console_, s.palette, s.listings, s.PaneToken);
}

settings::Loaded Program::EnterHome() {
    ProgramState& s = *state_;
    s.HomeDir = s.CurrentDrive + "\\ZELKOR";
    RetryWhileNotReady(console_, [&] {
        int exists = 0;
        DirExists(machine_, s.HomeDir, exists);
        if (!exists) files_.MakeDirectory(s.HomeDir);
        files_.ChangeDirectory(s.HomeDir);
    });
    return RetryWhileNotReady(console_, [&] { return settings::LoadSettings(files_, s.settings, s.HomeDir); });
}

namespace {

bool Answerable(const dos::Failure& failure) { return failure.code() != dos::FailureCode::DiskNotReady; }

std::string Why(const dos::Failure& failure) {
    return std::to_string(failure.number()) + " " + dos::FailureMessage(failure.code());
}

}  // namespace

void Program::CaptureListings(std::string& source_problem, std::string& target_problem) {
    const ProgramState& s = *state_;
    struct Pane {
        const std::string& dir;
        std::string& problem;
        int row;
        std::string_view file;
    };
    Pane panes[] = {{s.settings.SourceDir, source_problem, 3, "Source.dat"},
                    {s.settings.TargetDir, target_problem, 15, "Target.dat"}};
    for (Pane& pane : panes) {
        if (!settings::IsDosPathText(pane.dir)) pane.problem = "< > | \" or control code";
    }
    // The drive queries first, then the two listings, each at the top-left
    // corner of its pane.
    for (Pane& pane : panes) {
        if (!pane.problem.empty()) continue;
        try {
            int sectors_per_cluster = 0;
            int free_clusters = 0;
            int bytes_per_sector = 0;
            RetryWhileNotReady(
                console_, [&] { DiskFree(machine_, pane.dir, sectors_per_cluster, free_clusters, bytes_per_sector); });
        } catch (const dos::Failure& failure) {
            if (!Answerable(failure)) throw;
            pane.problem = Why(failure);
        }
    }
    for (Pane& pane : panes) {
        if (!pane.problem.empty()) continue;
        try {
            // A listing file left by an earlier run must not stand in for
            // this one.
            RetryWhileNotReady(console_, [&] {
                try {
                    files_.DeleteFiles(pane.file);
                } catch (const dos::Failure& failure) {
                    if (failure.code() != dos::FailureCode::FileNotFound) throw;
                }
            });
            console_.MoveCursor(pane.row, 3);
            RunCommandLine(panes::ListingCommandLine(pane.dir, pane.file));
        } catch (const dos::Failure& failure) {
            if (!Answerable(failure)) throw;
            pane.problem = Why(failure);
        }
    }
    files_.CloseAll();
}

void Program::LoadPane(std::string_view file, panes::PaneList& pane, std::string& problem) {
    if (!problem.empty()) return;
    try {
        panes::LoadList(console_, files_, file, pane);
    } catch (const dos::Failure& failure) {
        if (!Answerable(failure)) throw;
        problem = "the listing failed (" + Why(failure) + ")";
    }
}

void Program::ShowProblem(int row, const std::string& problem, int column) {
    if (problem.empty()) return;
    std::string text = column == 37 ? "not listed: " + problem : problem;
    text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(78 - column + 1)));
    console_.SetColors(state_->palette.AccentColor, 0);
    console_.MoveCursor(row, column);
    console_.WriteText(text);
}

void Program::ExitPrompt() {
    screen::ClearMessageArea(console_, state_->palette);
    console_.MoveCursor(21, 39);
    console_.WriteLine("Exit ZEL-KOR ?");
    console_.SetColors(23, 0);
    console_.MoveCursor(21, 54);
    console_.WriteLine("[y/n]");
    for (;;) {
        const std::string answer = screen::LowerCase(console_.PollKey());
        if (answer == "y") break;
        if (answer == "n") EnterRestart(RestartPoint::Redraw);
    }
    console_.SetColors(7, 0);
    console_.ClearScreen();
    console_.Flush();
    files_.CloseAll();
}

void Program::EnterCommand(char command) {
    ProgramState& s = *state_;
    commands::CommandContext context = Context();
    switch (command) {
        case '1': screen::TogglePalette(s.palette); EnterRestart(RestartPoint::FullRedraw);
        case '2': settings::SetupCommand(console_, s.palette, files_, s.settings);
        case '3': commands::ViewCommand(context);
        case '4': commands::ConvertCommand(context);
        case '5': commands::FoldCommand(context);
        case '6': commands::DosShell(context);
        case '7': commands::DirDisplay(context);
        case '8': settings::SwapCommand(console_, files_, s.settings);
        case '9': commands::TypeCommand(context);
        default: commands::UnfoldCommand(context);
    }
}

void Program::ApplyStartFolders(settings::SettingsState& settings) {
    if (start_.source.empty() && start_.target.empty()) return;
    const settings::Settings& read = settings.record;
    if (!record_at_start_) {
        record_at_start_ = read;
    } else if (read.SourcePath != record_at_start_->SourcePath || read.TargetPath != record_at_start_->TargetPath) {
        start_ = {};
        return;
    }
    const auto use = [](const std::string& folder, std::string& field, std::string& dir, std::string& saved) {
        if (folder.empty()) return;
        field = dir = saved = screen::PadTo(folder, settings::kFieldLength);
    };
    use(start_.source, settings.record.SourcePath, settings.SourceDir, settings.SavedSourceDir);
    use(start_.target, settings.record.TargetPath, settings.TargetDir, settings.SavedTargetDir);
}

void Program::ProbeDrives() {
    const ProgramState& s = *state_;
    // Each drive query is retried on its own, so the message comes back
    // for the drive that is still not ready.
    int sectors_per_cluster = 0;
    int free_clusters = 0;
    int bytes_per_sector = 0;
    for (const std::string* dir : {&s.settings.SourceDir, &s.settings.TargetDir}) {
        RetryWhileNotReady(console_,
                           [&] { DiskFree(machine_, *dir, sectors_per_cluster, free_clusters, bytes_per_sector); });
    }
}

int Program::RunCommandLine(std::string_view line, platform::CommandInput input, std::string* output,
                            std::string* member_list, std::string_view then) {
    // RunCommand saves the session before the child and reloads it after.
    return RetryWhileNotReady(console_, [&] {
        return platform::RunCommand(console_, machine_.session, machine_.drives, line, input, output, member_list,
                                    then);
    });
}

commands::CommandContext Program::Context() {
    ProgramState& s = *state_;
    return commands::CommandContext{
        console_,
        files_,
        machine_.session,
        machine_.drives,
        s.palette,
        s.settings.record.SourcePath,
        s.settings.record.TargetPath,
        s.settings.TargetDir,
        s.CurrentDrive,
        s.HomeDir,
        [this] { ProbeDrives(); },
        [this](std::string_view line) { return RunCommandLine(line); },
        [this](std::string_view line) { return RunCommandLine(line, platform::CommandInput::None); },
        [this](std::string_view line, std::string& output) {
            return RunCommandLine(line, platform::CommandInput::Keys, &output);
        },
        [this](std::string_view line, std::string& member_list) {
            return RunCommandLine(line, platform::CommandInput::None, nullptr, &member_list);
        },
        [this](std::string_view line, std::string_view then, std::string& output) {
            return RunCommandLine(line, platform::CommandInput::Keys, nullptr, &output, then);
        },
    };
}

}  // namespace

ProgramEnd RunZelkor(platform::Console& console, dos::Session& session, const dos::DriveMap& drives,
                     const StartFolders& start) {
    commands::ClearLeftoverScratch(session, drives);
    return Program(console, session, drives, start).Run();
}

}  // namespace app
