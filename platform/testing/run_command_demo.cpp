// RunCommand on the real terminal, for the tmux tests: writes a line of its
// own, runs argv[1] through the interpreter, writes "status N" where the
// child left the cursor and waits for a key.
#include <iostream>
#include <string>

#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/session.h"
#include "platform/console.h"
#include "platform/run_command.h"
#include "platform/terminal.h"
#include "platform/video_memory.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: run_command_demo LINE\n";
        return 2;
    }
    dos::DriveMap drives = dos::DriveMap::Open();
    dos::Session session = dos::Session::Create();
    int status = 0;
    {
        platform::Terminal terminal;
        platform::Console console(platform::Video(), terminal);
        console.ClearScreen();
        console.WriteLine("front end");
        try {
            status = platform::RunCommand(console, session, drives, argv[1]);
            console.WriteText("status " + std::to_string(status));
        } catch (const dos::Failure& failure) {
            console.WriteText("failure " + std::to_string(failure.number()));
        }
        console.Flush();
        while (!terminal.ReadKey(100)) {}
    }
    session.Remove();
    return status;
}
