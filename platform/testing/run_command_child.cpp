// A stand-in for the command interpreter in RunCommand's tests. Started as
// `run_command_child /C "<steps>"`, it acts out the steps, separated by
// " ; ", in order:
//   print TEXT    writes TEXT with \e \n \r \t \\ and \xHH decoded
//   lines N       writes "line 1" to "line N", one per line
//   read          reads a line from its terminal, writes "got [LINE]"
//   keys N        reads N bytes from its terminal in raw mode (after
//                 writing "ready", then "ready K" after the K-th byte, so
//                 a test can wait for each key) and writes them in hex
//   session D     writes the lines of the session file (ZK_DOS_SESSION)
//                 for the current drive and for drive D
//   setsession T  replaces that file's contents with T (decoded as print)
//   answer        asks the terminal for the cursor position (ESC [ 6 n)
//                 and writes "answer [ROW;COLUMN]"
//   pwd           writes its working directory
//   env NAME      writes NAME's value, or "(unset)"
//   args          writes each argument as "[i]=ARG"
//   pidfile PATH  writes its process id into PATH
//   (\a in print is the bell)
//   spawn PATH    leaves a process behind, holding the terminal, that
//                 writes its process id into PATH and sleeps
//   nohup         ignores SIGHUP from here on
//   sleep         waits until it is killed
//   signal N      raises signal N
//   exit N        ends with status N
// Without arguments it writes "interactive" and ends.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'a': out += '\a'; break;
            case 'e': out += '\x1b'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x':
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string> Steps(const std::string& line) {
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (true) {
        std::size_t end = line.find(" ; ", start);
        steps.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return steps;
        start = end + 3;
    }
}

// Whole or not at all, for a test that polls for the file.
void WritePid(const std::string& path) {
    std::ofstream(path + ".part") << getpid() << "\n";
    std::rename((path + ".part").c_str(), path.c_str());
}

std::string ReadRaw(int count) {
    termios saved{};
    tcgetattr(0, &saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    tcsetattr(0, TCSANOW, &raw);
    std::cout << "ready" << std::flush;
    std::string hex;
    char c;
    for (int i = 0; i < count && read(0, &c, 1) == 1; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(c));
        hex += digits;
        std::cout << "\rready " << i + 1 << std::flush;
    }
    std::cout << "\n";
    tcsetattr(0, TCSANOW, &saved);
    if (!hex.empty()) hex.pop_back();
    return hex;
}

std::string SessionFile() {
    const char* name = std::getenv("ZK_DOS_SESSION");
    return name ? name : "";
}

std::string CursorAnswer() {
    termios saved{};
    tcgetattr(0, &saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(0, TCSANOW, &raw);
    std::fputs("\x1b[6n", stdout);
    std::fflush(stdout);
    std::string answer;
    char c;
    while (read(0, &c, 1) == 1 && c != 'R') {
        if (c != '\x1b' && c != '[') answer += c;
    }
    tcsetattr(0, TCSANOW, &saved);
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::cout << "interactive\n";
        return 0;
    }
    if (argc != 3 || std::string(argv[1]) != "/C") {
        std::cout << "usage: run_command_child /C STEPS\n";
        return 2;
    }
    for (const std::string& step : Steps(argv[2])) {
        std::string word = step.substr(0, step.find(' '));
        std::string rest = step.size() > word.size() ? step.substr(word.size() + 1) : "";
        if (word == "print") {
            std::cout << Decode(rest);
        } else if (word == "lines") {
            for (int i = 1; i <= std::stoi(rest); ++i) std::cout << "line " << i << "\n";
        } else if (word == "read") {
            std::string got;
            std::getline(std::cin, got);
            std::cout << "got [" << got << "]\n";
        } else if (word == "keys") {
            std::string hex = ReadRaw(std::stoi(rest));
            std::cout << "keys [" << hex << "]\n";
        } else if (word == "session") {
            std::ifstream in(SessionFile());
            std::string line;
            while (std::getline(in, line)) {
                if (line.starts_with("drive=") || line.starts_with(rest + "=")) std::cout << line << "\n";
            }
        } else if (word == "setsession") {
            std::ofstream(SessionFile(), std::ios::trunc) << Decode(rest);
        } else if (word == "answer") {
            std::string answer = CursorAnswer();
            std::cout << "answer [" << answer << "]\n";
        } else if (word == "pwd") {
            char buffer[4096];
            std::cout << (getcwd(buffer, sizeof buffer) ? buffer : "?") << "\n";
        } else if (word == "env") {
            const char* value = std::getenv(rest.c_str());
            std::cout << (value ? value : "(unset)") << "\n";
        } else if (word == "args") {
            for (int i = 0; i < argc; ++i) std::cout << "[" << i << "]=" << argv[i] << "\n";
        } else if (word == "pidfile") {
            WritePid(rest);
        } else if (word == "spawn") {
            std::cout.flush();
            pid_t pid = fork();
            if (pid == 0) {
                WritePid(rest);
                while (true) pause();
            }
            // On only once the process left behind is known by its file
            // (polled: it has no other way to say so), for ten seconds at most.
            for (int i = 0; pid > 0 && i < 10000 && access(rest.c_str(), F_OK) != 0; ++i) usleep(1000);
        } else if (word == "nohup") {
            signal(SIGHUP, SIG_IGN);
        } else if (word == "sleep") {
            std::cout.flush();
            while (true) pause();
        } else if (word == "signal") {
            std::cout.flush();
            raise(std::stoi(rest));
        } else if (word == "exit") {
            std::cout.flush();
            return std::stoi(rest);
        } else {
            std::cout << "unknown step [" << step << "]\n";
            return 2;
        }
    }
    return 0;
}
