#include "platform/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/programs.h"
#include "dos/drives/session.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/restore.h"
#include "platform/scrollback_view.h"
#include "platform/video_memory.h"

extern char** environ;

namespace platform {

namespace {

// "/C " and the line must fit DOS's 127-byte command tail.
constexpr std::size_t kMaxLineLength = 124;
// How long one round of the loop waits at most for the child's output, its
// end or a key.
constexpr int kPollMs = 10;
// How long a round waits for a key once the keyboard has something (or
// where the display cannot say).
constexpr int kKeyWaitMs = 1;
// While output keeps coming, how often the screen is drawn.
constexpr auto kShowEvery = std::chrono::milliseconds(10);
// After the child has ended, how long output from what it left holding the
// terminal is still taken.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(200);
// The environment entry that names a command's descriptor 3 to the bundled
// archivers as the place for their member list (dos/archivers knows it too).
constexpr std::string_view kMemberListEntry = "ZK_MEMBER_LIST_FD=";
// And the one that gives them a second line to run after their own.
constexpr std::string_view kThenEntry = "ZK_THEN=";
// How long a hung-up child gets before it is killed.
constexpr int kHangupGraceMs = 200;

// The child RunCommand is running; read by KillRunningCommand, which may run
// in a signal handler.
std::atomic<pid_t> g_running_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

using dos::Failure;
using dos::FailureCode;

std::string LineForMessages(std::string_view line) { return dos::Cp437ToUtf8(line); }

// ---------------------------------------------------------------------------
// Colours

// One of the 16 PC colours for an RGB colour: near-greys by lightness, the
// rest by the nearest of the six hues, bright when light enough.
int DosColourFromRgb(int red, int green, int blue) {
    int high = std::max({red, green, blue});
    int low = std::min({red, green, blue});
    int chroma = high - low;
    int lightness = (high + low) / 2;
    if (chroma < 48) {
        // Thresholds halfway between the PC's greys 00, 55, AA and FF.
        if (lightness < 43) return 0;
        if (lightness < 128) return 8;
        if (lightness < 213) return 7;
        return 15;
    }
    double hue;
    if (high == red) {
        hue = 60.0 * (green - blue) / chroma;
    } else if (high == green) {
        hue = 60.0 * (blue - red) / chroma + 120.0;
    } else {
        hue = 60.0 * (red - green) / chroma + 240.0;
    }
    if (hue < 0) hue += 360.0;
    // Red, yellow, green, cyan, blue, magenta as ANSI bit sets.
    static constexpr int kHueAnsi[6] = {1, 3, 2, 6, 4, 5};
    int sector = static_cast<int>(std::floor((hue + 30.0) / 60.0)) % 6;
    bool bright = high > 212 || lightness > 127;
    return SwapRedBlue(kHueAnsi[sector]) | (bright ? 8 : 0);
}

int DosColourFromIndex(int index) {
    if (index < 16) return SwapRedBlue(index);
    if (index < 232) {
        // The 6x6x6 cube of the 256-colour palette.
        auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
        int cube = index - 16;
        return DosColourFromRgb(level(cube / 36), level(cube / 6 % 6), level(cube % 6));
    }
    int grey = 8 + 10 * (index - 232);
    return DosColourFromRgb(grey, grey, grey);
}

int DosColour(const VTermColor& colour) {
    if (VTERM_COLOR_IS_INDEXED(&colour)) return DosColourFromIndex(colour.indexed.idx);
    return DosColourFromRgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

struct Pen {
    std::optional<VTermColor> foreground;  // nothing: the default, 7
    std::optional<VTermColor> background;  // nothing: the default, 0
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;

    // Nothing set: the child writes plain text.
    bool IsPlain() const { return !foreground && !background && !bold && !blink && !reverse && !underline; }

    std::uint8_t Attribute(bool monochrome) const {
        if (monochrome) return MonochromeAttribute();
        int fg = foreground ? DosColour(*foreground) : 7;
        int bg = background ? DosColour(*background) : 0;
        if (bold) fg |= 0x08;
        // The attribute has three bits of background; bright ones lose
        // their intensity rather than turn into blinking.
        bg &= 0x07;
        if (reverse) {
            std::swap(fg, bg);
            bg &= 0x07;
        }
        return static_cast<std::uint8_t>((blink ? 0x80 : 0) | (bg << 4) | fg);
    }

    // A monochrome adapter reads an attribute as normal, underlined (1) or
    // reverse (70h), plus intensity and blink. Colours meant for a colour
    // terminal would come out as stray underlines there, so they are left
    // out.
    std::uint8_t MonochromeAttribute() const {
        int attr = reverse ? 0x70 : underline ? 0x01 : 0x07;
        if (bold) attr |= 0x08;
        if (blink) attr |= 0x80;
        return static_cast<std::uint8_t>(attr);
    }
};

// ---------------------------------------------------------------------------
// The child's terminal: libvterm's state layer drawing into the video memory.

class ChildScreen {
public:
    explicit ChildScreen(Console& console) : console_(console), base_attr_(console.attr()) {
        vt_.reset(vterm_new(kRows, kColumns));
        if (!vt_) throw Failure(FailureCode::OutOfMemory, "set up the terminal of a command");
        vterm_set_utf8(vt_.get(), 1);
        vterm_output_set_callback(vt_.get(), &ChildScreen::OnOutput, this);
        state_ = vterm_obtain_state(vt_.get());
        // Reset first: a reset with the callbacks in place would erase the
        // screen we are meant to continue on, and a state never reset
        // crashes on its first input.
        vterm_state_reset(state_, 1);
        static const VTermStateCallbacks kCallbacks = {
            .putglyph = &ChildScreen::OnPutGlyph,
            .movecursor = &ChildScreen::OnMoveCursor,
            .scrollrect = &ChildScreen::OnScrollRect,
            .moverect = &ChildScreen::OnMoveRect,
            .erase = &ChildScreen::OnErase,
            .initpen = &ChildScreen::OnInitPen,
            .setpenattr = &ChildScreen::OnSetPenAttr,
            .settermprop = &ChildScreen::OnSetTermProp,
            .bell = &ChildScreen::OnBell,
            .resize = nullptr,
            .setlineinfo = nullptr,
        };
        vterm_state_set_callbacks(state_, &kCallbacks, this);

        // The child continues where the front end's cursor stands. A text
        // the console ended in column 80 has moved a PC's cursor on to the
        // next row already (scrolling on the last one).
        int row = std::clamp(console.row(), 1, kRows);
        int column = std::clamp(console.column(), 1, kColumns);
        if (console.wrap_pending()) {
            column = 1;
            if (row < kRows) ++row;
        }
        Feed("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
        if (console.wrap_pending() && row == kRows) Feed("\n");
    }

    // A PC's console draws every byte below 20h as a glyph (smileys, card
    // suits, arrows), and 7Fh as a house, except the five it acts on: BEL,
    // BS, TAB, LF and CR. ESC stays a control as well, for the sequences
    // the interpreter and its programs write. So a TYPE of a file with such
    // bytes shows them instead of losing them, or of turning a form feed
    // into a line end or a shift-out into another character set.
    void Feed(std::string_view bytes) {
        std::string shown;
        std::size_t from = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(bytes[i]);
            if (!ShownAsGlyph(byte)) continue;
            shown.append(bytes.substr(from, i - from));
            dos::AppendUtf8(shown, dos::kCp437ToUnicode[byte]);
            from = i + 1;
        }
        if (from != 0) {
            shown.append(bytes.substr(from));
            bytes = shown;
        }
        vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    }

    // Bytes for the child: typed keys and libvterm's answers to the child's
    // queries (cursor position, device attributes).
    std::string& to_child() { return to_child_; }

    void SendKey(const Key& key);

    // A child that ends on its alternate screen (killed, or careless)
    // leaves the screen it started on.
    void LeaveAlternateScreen() { SwitchScreen(false); }

    // The console's cursor to where the child's is, and the screen out.
    void Show() {
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        console_.SetCursor(pos.row + 1, pos.col + 1);
        console_.Flush();
    }

private:
    static bool ShownAsGlyph(std::uint8_t byte) {
        if (byte == 0x7F) return true;
        if (byte == 0 || byte >= 0x20) return false;
        return byte != '\a' && byte != '\b' && byte != '\t' && byte != '\n' && byte != '\r' && byte != 0x1B;
    }

    struct VTermDeleter {
        void operator()(VTerm* vt) const { vterm_free(vt); }
    };

    static ChildScreen& Self(void* user) { return *static_cast<ChildScreen*>(user); }

    static void OnOutput(const char* bytes, size_t length, void* user) { Self(user).to_child_.append(bytes, length); }

    static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        ChildScreen& self = Self(user);
        std::uint8_t ch = dos::UnicodeToCp437(info->chars[0]).value_or('?');
        // Plain text keeps the colour of the cells it lands on, as text
        // written through the BIOS teletype did.
        std::uint8_t attr = self.pen_.IsPlain() ? self.video().AttrAt(pos.row + 1, pos.col + 1) : self.attr_;
        self.video().Put(pos.row + 1, pos.col + 1, ch, attr);
        // A wide character takes two cells; the PC has no such thing.
        for (int extra = 1; extra < info->width; ++extra) self.video().Put(pos.row + 1, pos.col + 1 + extra, ' ', attr);
        return 1;
    }

    static int OnMoveCursor(VTermPos, VTermPos, int, void*) {
        // The cursor is read from the state when the screen is shown.
        return 1;
    }

    static int OnScrollRect(VTermRect, int, int, void*) {
        // Declined: libvterm then does it as a moverect and an erase.
        return 0;
    }

    static int OnMoveRect(VTermRect dest, VTermRect src, void* user) {
        ChildScreen& self = Self(user);
        // Source and destination overlap whenever the screen scrolls, so the
        // cells go through a buffer. Rows of page 0 lie one after another,
        // each cell a character and an attribute byte.
        std::uint8_t* page = self.video().Segment();
        std::size_t row_bytes = static_cast<std::size_t>(src.end_col - src.start_col) * 2;
        int rows = src.end_row - src.start_row;
        // The whole screen moving up: its top rows scroll off, into the
        // scroll-back (a full-screen program's own page keeps none).
        const bool whole_width = src.start_col == 0 && src.end_col == kColumns;
        if (whole_width && !self.alternate_ && dest.start_row == 0 && src.end_row == kRows && src.start_row > 0) {
            for (int r = 0; r < src.start_row; ++r)
                self.console_.scrollback().Push(page + static_cast<std::size_t>(r * kColumns * 2));
        }
        std::array<std::uint8_t, kRows * kColumns * 2> cells;
        auto offset = [](int row, int column) { return static_cast<std::size_t>((row * kColumns + column) * 2); };
        for (int r = 0; r < rows; ++r)
            std::memcpy(&cells[r * row_bytes], page + offset(src.start_row + r, src.start_col), row_bytes);
        for (int r = 0; r < rows; ++r)
            std::memcpy(page + offset(dest.start_row + r, dest.start_col), &cells[r * row_bytes], row_bytes);
        return 1;
    }

    static int OnErase(VTermRect rect, int, void* user) {
        ChildScreen& self = Self(user);
        // Erased cells take the pen's colours, as a PC's console clears with
        // the current attribute; they never blink.
        std::uint8_t attr = self.EraseAttr();
        for (int r = rect.start_row; r < rect.end_row; ++r)
            for (int c = rect.start_col; c < rect.end_col; ++c) self.video().Put(r + 1, c + 1, ' ', attr);
        return 1;
    }

    static int OnInitPen(void* user) {
        ChildScreen& self = Self(user);
        self.pen_ = Pen{};
        self.attr_ = self.pen_.Attribute(self.video().IsMonochrome());
        return 1;
    }

    static int OnSetPenAttr(VTermAttr attr, VTermValue* value, void* user) {
        ChildScreen& self = Self(user);
        self.SetPen(attr, value);
        self.attr_ = self.pen_.Attribute(self.video().IsMonochrome());
        return 1;
    }

    std::uint8_t EraseAttr() const { return static_cast<std::uint8_t>((pen_.IsPlain() ? base_attr_ : attr_) & 0x7F); }

    static int OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_ALTSCREEN) Self(user).SwitchScreen(value->boolean != 0);
        return 1;
    }

    // A full-screen program (vi, less) draws on a page of its own; the
    // page it left comes back as it was when it switches back.
    void SwitchScreen(bool alternate) {
        if (alternate == alternate_) return;
        std::uint8_t* page = video().Segment();
        if (alternate) {
            std::memcpy(saved_page_.data(), page, saved_page_.size());
            const std::uint8_t attr = EraseAttr();
            for (std::size_t i = 0; i < saved_page_.size(); i += 2) {
                page[i] = ' ';
                page[i + 1] = attr;
            }
        } else {
            std::memcpy(page, saved_page_.data(), saved_page_.size());
        }
        alternate_ = alternate;
    }

    void SetPen(VTermAttr attr, const VTermValue* value) {
        Pen& pen = pen_;
        switch (attr) {
            case VTERM_ATTR_BOLD: pen.bold = value->boolean != 0; break;
            case VTERM_ATTR_BLINK: pen.blink = value->boolean != 0; break;
            case VTERM_ATTR_REVERSE: pen.reverse = value->boolean != 0; break;
            case VTERM_ATTR_UNDERLINE: pen.underline = value->number != 0; break;
            case VTERM_ATTR_FOREGROUND:
                if (VTERM_COLOR_IS_DEFAULT_FG(&value->color)) {
                    pen.foreground.reset();
                } else {
                    pen.foreground = value->color;
                }
                break;
            case VTERM_ATTR_BACKGROUND:
                if (VTERM_COLOR_IS_DEFAULT_BG(&value->color)) {
                    pen.background.reset();
                } else {
                    pen.background = value->color;
                }
                break;
            default: break;
        }
    }

    static int OnBell(void* user) {
        Self(user).console_.display().Bell();
        return 1;
    }

    VideoMemory& video() { return console_.video(); }

    Console& console_;
    std::unique_ptr<VTerm, VTermDeleter> vt_;
    VTermState* state_ = nullptr;
    Pen pen_;
    std::uint8_t attr_ = 0x07;  // pen_'s attribute
    // The console's colour when the command began: what the plain pen
    // erases with (the rows a scroll brings in, a cleared line).
    std::uint8_t base_attr_;
    bool alternate_ = false;
    std::array<std::uint8_t, kRows * kColumns * 2> saved_page_{};
    std::string to_child_;
};

// ---------------------------------------------------------------------------
// Keys

struct ExtendedKey {
    int scan_code;
    VTermKey key;
    int modifiers;
};

constexpr ExtendedKey kExtendedKeys[] = {
    {72, VTERM_KEY_UP, VTERM_MOD_NONE},        {80, VTERM_KEY_DOWN, VTERM_MOD_NONE},
    {75, VTERM_KEY_LEFT, VTERM_MOD_NONE},      {77, VTERM_KEY_RIGHT, VTERM_MOD_NONE},
    {71, VTERM_KEY_HOME, VTERM_MOD_NONE},      {79, VTERM_KEY_END, VTERM_MOD_NONE},
    {73, VTERM_KEY_PAGEUP, VTERM_MOD_NONE},    {81, VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE},
    {82, VTERM_KEY_INS, VTERM_MOD_NONE},       {83, VTERM_KEY_DEL, VTERM_MOD_NONE},
    {15, VTERM_KEY_TAB, VTERM_MOD_SHIFT},      {115, VTERM_KEY_LEFT, VTERM_MOD_CTRL},
    {116, VTERM_KEY_RIGHT, VTERM_MOD_CTRL},    {141, VTERM_KEY_UP, VTERM_MOD_CTRL},
    {145, VTERM_KEY_DOWN, VTERM_MOD_CTRL},     {119, VTERM_KEY_HOME, VTERM_MOD_CTRL},
    {117, VTERM_KEY_END, VTERM_MOD_CTRL},      {132, VTERM_KEY_PAGEUP, VTERM_MOD_CTRL},
    {118, VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL}, {146, VTERM_KEY_INS, VTERM_MOD_CTRL},
    {147, VTERM_KEY_DEL, VTERM_MOD_CTRL},      {151, VTERM_KEY_HOME, VTERM_MOD_ALT},
    {152, VTERM_KEY_UP, VTERM_MOD_ALT},        {153, VTERM_KEY_PAGEUP, VTERM_MOD_ALT},
    {155, VTERM_KEY_LEFT, VTERM_MOD_ALT},      {157, VTERM_KEY_RIGHT, VTERM_MOD_ALT},
    {159, VTERM_KEY_END, VTERM_MOD_ALT},       {160, VTERM_KEY_DOWN, VTERM_MOD_ALT},
    {161, VTERM_KEY_PAGEDOWN, VTERM_MOD_ALT},  {162, VTERM_KEY_INS, VTERM_MOD_ALT},
    {163, VTERM_KEY_DEL, VTERM_MOD_ALT},       {14, VTERM_KEY_BACKSPACE, VTERM_MOD_ALT},
    {28, VTERM_KEY_ENTER, VTERM_MOD_ALT},      {166, VTERM_KEY_KP_ENTER, VTERM_MOD_ALT},
    {165, VTERM_KEY_TAB, VTERM_MOD_ALT},
};

// F1-F10 and F11/F12, plain and with Shift, Ctrl and Alt, by their first
// scan code.
struct FunctionKeyBlock {
    int first_scan_code;
    int first_key;
    int count;
    int modifiers;
};

constexpr FunctionKeyBlock kFunctionKeys[] = {
    {59, 1, 10, VTERM_MOD_NONE},  {84, 1, 10, VTERM_MOD_SHIFT}, {94, 1, 10, VTERM_MOD_CTRL},
    {104, 1, 10, VTERM_MOD_ALT},  {133, 11, 2, VTERM_MOD_NONE}, {135, 11, 2, VTERM_MOD_SHIFT},
    {137, 11, 2, VTERM_MOD_CTRL}, {139, 11, 2, VTERM_MOD_ALT},
};

// Alt and a letter or digit: the scan code of the key, as the PC's keyboard
// rows lie.
struct AltRow {
    int first_scan_code;
    const char* keys;
};

constexpr AltRow kAltRows[] = {
    {16, "qwertyuiop[]"},
    {30, "asdfghjkl;'`"},
    {43, "\\zxcvbnm,./"},
    {120, "1234567890-="},
};

void ChildScreen::SendKey(const Key& key) {
    VTerm* vt = vt_.get();
    if (key.IsExtended()) {
        int scan = key.ScanCode();
        for (const ExtendedKey& k : kExtendedKeys) {
            if (k.scan_code == scan) {
                vterm_keyboard_key(vt, k.key, static_cast<VTermModifier>(k.modifiers));
                return;
            }
        }
        for (const FunctionKeyBlock& b : kFunctionKeys) {
            if (scan >= b.first_scan_code && scan < b.first_scan_code + b.count) {
                auto vkey = static_cast<VTermKey>(VTERM_KEY_FUNCTION(b.first_key + scan - b.first_scan_code));
                vterm_keyboard_key(vt, vkey, static_cast<VTermModifier>(b.modifiers));
                return;
            }
        }
        for (const AltRow& row : kAltRows) {
            int offset = scan - row.first_scan_code;
            if (offset >= 0 && offset < static_cast<int>(std::strlen(row.keys))) {
                vterm_keyboard_unichar(vt, static_cast<std::uint8_t>(row.keys[offset]), VTERM_MOD_ALT);
                return;
            }
        }
        return;  // a key no terminal has a sequence for
    }
    for (char c : key.text) {
        auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
            case 8: vterm_keyboard_key(vt, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE); break;
            case 9: vterm_keyboard_key(vt, VTERM_KEY_TAB, VTERM_MOD_NONE); break;
            case 13: vterm_keyboard_key(vt, VTERM_KEY_ENTER, VTERM_MOD_NONE); break;
            case 27: vterm_keyboard_key(vt, VTERM_KEY_ESCAPE, VTERM_MOD_NONE); break;
            default:
                // Below 32 (and 127) a key is a control character, not one of
                // the glyphs code page 437 shows for those bytes.
                vterm_keyboard_unichar(vt, (byte < 32 || byte == 127) ? byte : dos::kCp437ToUnicode[byte],
                                       VTERM_MOD_NONE);
        }
    }
}

// ---------------------------------------------------------------------------
// Starting and ending the child

std::filesystem::path FindInterpreter(const dos::Session& session, const dos::DriveMap& drives) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        constexpr std::string_view kName = "COMSPEC=";
        std::string_view text = *entry;
        if (!text.starts_with(kName)) continue;
        std::string_view value = text.substr(kName.size());
        if (value.empty()) throw Failure(FailureCode::IllegalFunctionCall, "COMSPEC is empty");
        if (value.front() == '/') return std::filesystem::path(value);
        try {
            // COMSPEC is part of the environment, which our programs keep in
            // UTF-8.
            return dos::Resolve(value, session, drives).host;
        } catch (const Failure& failure) {
            if (failure.code() == FailureCode::DiskNotReady) throw;
            throw Failure(FailureCode::IllegalFunctionCall,
                          "find the interpreter " + std::string(value) + ": " + failure.what());
        }
    }
    std::optional<std::filesystem::path> bundled = dos::FindBundled("command");
    if (!bundled) {
        throw Failure(FailureCode::IllegalFunctionCall,
                      "find the interpreter: no command in " + dos::LibexecDir().string());
    }
    return *bundled;
}

bool ComspecSet() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("COMSPEC=")) return true;
    }
    return false;
}

// The bundled interpreter runs a line of plain words that begins with the
// name of a bundled archiver by starting that program, under the path of
// its link, with the words after the name, in the current folder and with
// the environment it was given, and writes nothing of its own around it.
// Such a line is started here the same way, without the interpreter's own
// start in between: the argument list, or nothing for a line that goes to
// the interpreter. That is every other line: one for another interpreter
// named by COMSPEC, one with quotes, a redirection, a pipe, a tab or a
// character beyond ASCII, one whose first word has a path, a drive, an
// extension or a switch stuck to it, and one for the interpreter itself
// (the bundled folder holds nothing else whose name is a built-in's).
// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    void release() { fd_ = -1; }

private:
    int fd_ = -1;
};

struct DirectRun {
    std::vector<std::string> argv;
    std::string output;  // the DOS name of a trailing "> NAME", or empty
};

// A bundled program by name, remembered once found: the bundled folder is
// the installation, which does not change under a running front end (one
// that is gone all the same is looked for afresh).
std::optional<std::filesystem::path> BundledProgram(const std::string& name) {
    static std::unordered_map<std::string, std::filesystem::path> found;
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto known = found.find(key); known != found.end()) {
        if (access(known->second.c_str(), X_OK) == 0) return known->second;
        found.erase(known);
    }
    std::optional<std::filesystem::path> program = dos::FindBundled(name);
    if (program) found.emplace(std::move(key), *program);
    return program;
}

std::optional<DirectRun> DirectProgram(std::string_view line) {
    if (ComspecSet()) return std::nullopt;
    DirectRun run;
    // "> NAME" at the end, NAME one plain word: the interpreter's redirection
    // of the program's output into that file. Anything more (">>", "<", a
    // device, words behind the name) is the interpreter's.
    if (const std::size_t mark = line.find('>'); mark != std::string_view::npos) {
        std::string_view name = line.substr(mark + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty()) return std::nullopt;
        for (const char c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)) &&
                std::string_view("._-$\\:").find(c) == std::string_view::npos) {
                return std::nullopt;
            }
        }
        std::string device(name.ends_with(':') ? name.substr(0, name.size() - 1) : name);
        for (char& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (device == "NUL" || device == "CON") return std::nullopt;
        run.output = std::string(name);
        line = line.substr(0, mark);
    }
    std::vector<std::string> words;
    std::string word;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '"' || c == '<' || c == '>' || c == '|') return std::nullopt;
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    for (const char c : words.front()) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return std::nullopt;
    }
    const std::optional<std::filesystem::path> program = BundledProgram(words.front());
    if (!program || program->filename() == "command") return std::nullopt;
    words.front() = program->string();
    run.argv = std::move(words);
    return run;
}

// The file a direct run's output goes to, opened (and emptied) as the
// interpreter opens it; -1 when it cannot be, and the line then goes to the
// interpreter, which says why.
int OpenDirectOutput(const std::string& name, const dos::Session& session, const dos::DriveMap& drives) {
    try {
        const std::filesystem::path host = dos::Resolve(name, session, drives).host;
        return ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } catch (const Failure&) {
        return -1;
    }
}

std::filesystem::path CurrentHostFolder(const dos::Session& session, const dos::DriveMap& drives) {
    char drive = session.current_drive();
    std::string dos_dir = std::string{drive, ':'} + session.current_dir(drive);
    try {
        return dos::Resolve(dos_dir, session, drives).host;
    } catch (const Failure& failure) {
        if (failure.code() == FailureCode::DiskNotReady) throw;
        throw Failure(FailureCode::IllegalFunctionCall, "enter " + dos_dir + " for a command: " + failure.what());
    }
}

// The front end's environment with TERM for the pseudo terminal and the
// session the front end keeps.
std::vector<std::string> ChildEnvironment(const dos::Session& session) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.starts_with("TERM=")) continue;
        if (!session.file().empty() && text.starts_with("ZK_DOS_SESSION=")) continue;
        if (text.starts_with(kMemberListEntry) || text.starts_with(kThenEntry)) continue;
        env.emplace_back(text);
    }
    env.emplace_back("TERM=xterm-256color");
    if (!session.file().empty()) env.push_back("ZK_DOS_SESSION=" + session.file().string());
    return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

int ExitStatus(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 255;
}

struct Child {
    pid_t pid = -1;
    int master = -1;
};

// The attributes and file actions of one posix_spawn, freed on every way out.
class SpawnSetup {
public:
    SpawnSetup() {
        attr_ok_ = posix_spawnattr_init(&attr_) == 0;
        actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (attr_ok_) posix_spawnattr_destroy(&attr_);
        if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return attr_ok_ && actions_ok_; }
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;

private:
    bool attr_ok_ = false;
    bool actions_ok_ = false;
};

// The child is started without copying the front end's address space
// (posix_spawn shares it until the exec), in a session of its own whose
// controlling terminal is the pseudo terminal's other side: a session
// leader without one takes the first terminal it opens.
Child StartChild(const std::filesystem::path& program, std::vector<std::string> args, std::vector<std::string> env,
                 const std::filesystem::path& folder, bool echo, bool no_input, int output_fd, int third_fd) {
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(env);
    std::string program_text = program.string();
    std::string folder_text = folder.string();
    std::string what = "start " + program_text;
    const auto fail = [&](int error) {
        const bool memory = error == ENOMEM || error == EAGAIN;
        return Failure(memory ? FailureCode::OutOfMemory : FailureCode::IllegalFunctionCall,
                       what + ": " + std::strerror(error));
    };

    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    // The line discipline's usual modes; a command line runs without its
    // echo: a DOS program shows what it reads itself, and a key typed at a
    // program that reads none must not land on the screen at the cursor.
    termios modes{};
    modes.c_iflag = ICRNL | IXON | IUTF8;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_cflag = CS8 | CREAD | B38400;
    modes.c_lflag = ISIG | ICANON | IEXTEN | (echo ? ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE : 0);
    const cc_t control[][2] = {{VINTR, 3},  {VQUIT, 28}, {VERASE, 127},  {VKILL, 21},   {VEOF, 4},    {VSTART, 17},
                               {VSTOP, 19}, {VSUSP, 26}, {VREPRINT, 18}, {VWERASE, 23}, {VLNEXT, 22}, {VMIN, 1}};
    for (const auto& [index, value] : control) modes.c_cc[index] = value;
    cfsetispeed(&modes, B38400);
    cfsetospeed(&modes, B38400);
    int master = -1;
    int slave = -1;
    char slave_name[64];
    if (openpty(&master, &slave, nullptr, &modes, &size) != 0) throw fail(errno);
    Fd master_fd;
    master_fd.reset(master);
    Fd slave_fd;
    slave_fd.reset(slave);
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) throw fail(errno);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);

    SpawnSetup setup;
    if (!setup.ok()) throw fail(ENOMEM);
    // What the front end blocked or ignored for itself is no business of
    // the command: exec keeps both.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGALRM,
                    SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_t& attr = setup.attr_;
    posix_spawn_file_actions_t& actions = setup.actions_;
    int error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0) error = posix_spawnattr_setsigmask(&attr, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &defaults);
    // The session is made before the file actions run: opening the terminal
    // makes it the session's controlling terminal.
    if (error == 0) error = posix_spawn_file_actions_addopen(&actions, 2, slave_name, O_RDWR, 0);
    if (error == 0) {
        error = no_input ? posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)
                         : posix_spawn_file_actions_adddup2(&actions, 2, 0);
    }
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, output_fd >= 0 ? output_fd : 2, 1);
    if (error == 0) error = posix_spawn_file_actions_addchdir_np(&actions, folder_text.c_str());
    if (error == 0 && third_fd >= 0) error = posix_spawn_file_actions_adddup2(&actions, third_fd, 3);
    // The front end's own descriptors (its terminal above all) stay with it.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, third_fd >= 0 ? 4 : 3);
    if (error != 0) throw fail(error);
    pid_t pid = -1;
    error = posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), envp.data());
    if (error != 0) throw fail(error);
    g_running_child.store(pid);
    // Only the child holds its side now: the terminal hangs up when the
    // child and what it left behind have closed it.
    slave_fd.reset();
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    master_fd.release();
    return Child{pid, master};
}

enum class ChildState { kRunning, kZombie, kGone };

// Looks without reaping, so the child's process id (and with it its process
// group) stays taken until Finish.
ChildState Probe(pid_t pid, bool block) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return ChildState::kGone;  // reaped by someone else
    return info.si_pid == pid ? ChildState::kZombie : ChildState::kRunning;
}

// While a child runs, the front end's own way out by a signal or a crash
// takes the child with it.
class RestoreStepGuard {
public:
    RestoreStepGuard() { PushRestoreStep(&KillRunningCommand); }
    RestoreStepGuard(const RestoreStepGuard&) = delete;
    RestoreStepGuard& operator=(const RestoreStepGuard&) = delete;
    ~RestoreStepGuard() { PopRestoreStep(&KillRunningCommand); }
};

// Ends the child on every way out of RunCommand that did not end it.
// A process of the terminal's foreground group sits in a read of the
// terminal itself: a program that reads a whole line (the line discipline's
// own editing) takes keys too, though the terminal stays in line mode. Known
// from /proc; where that cannot be read, the keys go to the child, as a
// terminal would give them.
bool ForegroundReadsTheTerminal(int master) {
    const pid_t group = tcgetpgrp(master);
    char slave[64];
    if (group <= 0 || ptsname_r(master, slave, sizeof slave) != 0) return true;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // pid (comm) state ppid pgrp ...: the name may hold blanks and brackets
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3 || pgrp != group) {
            continue;
        }
        std::ifstream calls(entry.path() / "syscall");
        std::string call;
        if (!(calls >> call)) return true;
        if (call == "running") continue;
        if (std::strtol(call.c_str(), nullptr, 10) != SYS_read) continue;
        std::string fd;
        calls >> fd;
        const std::filesystem::path link = std::filesystem::read_symlink(
            entry.path() / "fd" / std::to_string(std::strtol(fd.c_str(), nullptr, 16)), error);
        if (!error && link == slave) return true;
    }
    return false;
}

class ChildGuard {
public:
    explicit ChildGuard(Child child) : child_(child) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (child_.master >= 0) close(child_.master);
        KillRunningCommand();
    }
    int master() const { return child_.master; }
    pid_t pid() const { return child_.pid; }

    // The child has exited: hang up what it left behind in its process
    // group (only while the zombie keeps the group's id from being reused)
    // and reap it.
    int Finish(ChildState state) {
        if (state == ChildState::kZombie) kill(-child_.pid, SIGHUP);
        close(child_.master);
        child_.master = -1;
        g_running_child.store(0);
        int status = 0;
        pid_t reaped;
        do {
            reaped = waitpid(child_.pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        // Reaped elsewhere (SIGCHLD ignored): the status is lost.
        return reaped == child_.pid ? ExitStatus(status) : 0;
    }

private:
    Child child_;
};

// Sends what is waiting for the child as far as the terminal takes it now.
void WritePending(int master, std::string& pending) {
    while (!pending.empty()) {
        ssize_t put = write(master, pending.data(), pending.size());
        if (put > 0) {
            pending.erase(0, static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            pending.clear();  // the child's side is gone
            return;
        }
    }
}

enum class ReadResult { kNothing, kSome, kClosed };

// Takes what the child wrote, a bounded amount per round so the keyboard
// keeps being heard while a child floods the screen.
ReadResult ReadOutput(int master, ChildScreen& screen) {
    constexpr std::size_t kRoundBytes = 64 * 1024;
    char buffer[4096];
    std::size_t total = 0;
    while (total < kRoundBytes) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            screen.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            total += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // 0 or EIO: every holder of the child's side has closed it.
        return ReadResult::kClosed;
    }
    return total > 0 ? ReadResult::kSome : ReadResult::kNothing;
}

// Shift+PgUp and Shift+PgDn page through the scroll-back while a command
// runs. The command waits meanwhile, its output unread, as a PC's did
// under Scroll Lock. Gives the key for the command: `key` itself when it
// pages nothing, the key that ended the paging (the screen put back), or
// nothing when paging ended back at the bottom.
std::optional<Key> PageBack(Console& console, const Key& key) {
    auto direction = [](const Key& k) {
        switch (k.ScanCode()) {
            case scan::kShiftPgUp: return ScrollKey::PageUp;
            case scan::kShiftPgDn: return ScrollKey::PageDown;
            default: return ScrollKey::None;
        }
    };
    ScrollKey scroll = direction(key);
    if (scroll == ScrollKey::None) return key;
    ScrollbackView view(console);
    view.Scroll(scroll);
    while (view.active()) {
        std::optional<Key> next = console.display().ReadKey(Console::kPollWait_ms);
        if (!next) continue;
        scroll = direction(*next);
        if (scroll == ScrollKey::None) {
            view.Leave();
            return next;
        }
        view.Scroll(scroll);
    }
    return std::nullopt;
}

}  // namespace

// A file that lives in memory only, for a command's output that is taken
// in, not shown; -1 when none can be made.
int MemoryFile() { return memfd_create("zk-command-output", MFD_CLOEXEC); }

// All of a descriptor's file from its start.
std::string ReadWhole(int fd) {
    std::string text;
    char buffer[16384];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return text;
}

int RunCommand(Console& console, dos::Session& session, const dos::DriveMap& drives, std::string_view line,
               CommandInput input, std::string* captured, std::string* member_list, std::string_view then) {
    if (captured) captured->clear();
    if (member_list) member_list->clear();
    if (line.size() > kMaxLineLength) {
        throw Failure(FailureCode::IllegalFunctionCall,
                      "run \"" + LineForMessages(line) + "\": longer than 124 characters");
    }
    // An argument ends at a NUL byte: the interpreter would run less than
    // the line (a redirection or file names lost), so it runs nothing.
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        throw Failure(FailureCode::BadFileName,
                      "run \"" + LineForMessages(line.substr(0, nul)) + "...\": the line holds a NUL byte");
    }
    std::optional<DirectRun> direct;
    if (!line.empty()) direct = DirectProgram(line);
    std::filesystem::path folder = CurrentHostFolder(session, drives);
    // Opened before the child starts, as the interpreter opens it.
    Fd output;
    if (direct && !direct->output.empty()) {
        output.reset(OpenDirectOutput(direct->output, session, drives));
        if (output.get() < 0) direct.reset();
    }
    // Taken in: the standard output of whatever runs, unless the line
    // sends it elsewhere itself.
    Fd taken;
    if (captured && line.find('>') == std::string_view::npos) {
        taken.reset(MemoryFile());
        if (taken.get() < 0) {
            throw Failure(errno == ENOMEM ? FailureCode::OutOfMemory : FailureCode::IllegalFunctionCall,
                          "run \"" + LineForMessages(line) + "\": " + std::strerror(errno));
        }
    }
    std::filesystem::path program =
        direct ? std::filesystem::path(direct->argv.front()) : FindInterpreter(session, drives);
    std::vector<std::string> args{program.string()};
    if (direct) {
        args = std::move(direct->argv);
    } else if (!line.empty()) {
        args.emplace_back("/C");
        args.push_back(dos::Cp437ToUtf8(line));
    }
    std::vector<std::string> env = ChildEnvironment(session);
    Fd listed;
    if (member_list) {
        listed.reset(MemoryFile());
        if (listed.get() < 0) {
            throw Failure(errno == ENOMEM ? FailureCode::OutOfMemory : FailureCode::IllegalFunctionCall,
                          "run \"" + LineForMessages(line) + "\": " + std::strerror(errno));
        }
        env.push_back(std::string(kMemberListEntry) + "3");
        if (!then.empty()) env.push_back(std::string(kThenEntry) + dos::Cp437ToUtf8(then));
    }

    session.Save();
    // What the program drew before the line (WAIT, a cleared screen) shows
    // while the child runs, also when the child writes nothing to the
    // screen, as a listing into a file does.
    console.Flush();
    ChildScreen screen(console);
    RestoreStepGuard restore_step;
    const bool interactive = line.empty();
    ChildGuard child(StartChild(program, std::move(args), std::move(env), folder, interactive,
                                input == CommandInput::None, taken.get() >= 0 ? taken.get() : output.get(),
                                listed.get()));
    output.reset();
    // Keys a command line does not read stay in the keyboard buffer for the
    // next reader: the child once it takes keys one by one (a question, a
    // pause) or sits in a read of a whole line, else the front end after the child has ended. Ctrl-C always
    // goes through: it interrupts. The interactive interpreter reads every
    // key itself.
    std::deque<Key> typed = console.TakeTypedKeys();
    // The look into /proc is taken at most every 20 ms: the loop may turn
    // at every piece of output while keys wait in the buffer.
    auto next_look = std::chrono::steady_clock::time_point::min();
    bool reads_line = false;
    const auto child_reads_keys = [&] {
        if (interactive) return true;
        termios modes{};
        if (tcgetattr(child.master(), &modes) != 0 || (modes.c_lflag & ICANON) == 0) return true;
        if (const auto now = std::chrono::steady_clock::now(); now >= next_look) {
            next_look = now + std::chrono::milliseconds(20);
            reads_line = ForegroundReadsTheTerminal(child.master());
        }
        return reads_line;
    };
    const auto hand_over_typed = [&] {
        if (typed.empty() || !child_reads_keys()) return;
        for (const Key& key : typed) screen.SendKey(key);
        typed.clear();
        WritePending(child.master(), screen.to_child());
    };

    // Readable once the child has exited, so its end wakes the wait below
    // at once; without it (an old kernel) the end is looked for each round.
    Fd exit_fd;
    exit_fd.reset(static_cast<int>(syscall(SYS_pidfd_open, child.pid(), 0)));
    int key_fds[2];
    const int key_fd_count = console.display().InputFds(key_fds);
    // A key read last round: the display may hold more it read with it.
    bool key_came = false;
    // Output is drawn as it comes, but at most every kShowEvery while it
    // keeps coming; the last of it always is.
    bool unshown = false;
    auto shown_at = std::chrono::steady_clock::now() - kShowEvery;

    bool open = true;
    ChildState state = ChildState::kRunning;
    auto drain_until = std::chrono::steady_clock::time_point::max();
    while (true) {
        // The end is decided on output read after the exit was seen, so
        // nothing the child wrote just before it ended is lost.
        bool exited_before = state != ChildState::kRunning;
        const bool running = state == ChildState::kRunning;
        ReadResult result = ReadResult::kNothing;
        std::string& pending = screen.to_child();
        pollfd fds[4];
        int count = 0;
        int master_at = -1;
        int exit_at = -1;
        int keys_at = -1;
        if (open) {
            master_at = count;
            fds[count++] = {child.master(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
        }
        if (running && exit_fd.get() >= 0) {
            exit_at = count;
            fds[count++] = {exit_fd.get(), POLLIN, 0};
        }
        if (running && key_fd_count > 0) {
            keys_at = count;
            for (int i = 0; i < key_fd_count; ++i) fds[count++] = {key_fds[i], POLLIN, 0};
        }
        int wait_ms = kPollMs;
        const auto now = std::chrono::steady_clock::now();
        if (unshown) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(shown_at + kShowEvery - now);
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kPollMs));
        }
        if (key_came) wait_ms = 0;
        const int ready = count > 0 ? poll(fds, static_cast<nfds_t>(count), wait_ms) : 0;
        if (ready > 0 && master_at >= 0) {
            const short revents = fds[master_at].revents;
            if (revents & POLLOUT) WritePending(child.master(), pending);
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                result = ReadOutput(child.master(), screen);
                if (result == ReadResult::kClosed) open = false;
            }
        }
        // Answers to the child's queries go out at once.
        if (open && !pending.empty()) WritePending(child.master(), pending);
        if (result != ReadResult::kNothing) unshown = true;
        if (unshown && std::chrono::steady_clock::now() >= shown_at + kShowEvery) {
            screen.Show();
            shown_at = std::chrono::steady_clock::now();
            unshown = false;
        }

        // Done once the child has gone and its terminal is closed, or has
        // gone quiet (something the child left behind may hold it open), or
        // a moment has passed.
        if (exited_before &&
            (!open || result == ReadResult::kNothing || std::chrono::steady_clock::now() >= drain_until))
            break;
        if (state == ChildState::kRunning &&
            (exit_at < 0 || !open || (ready > 0 && (fds[exit_at].revents & POLLIN) != 0))) {
            state = Probe(child.pid(), /*block=*/!open);
            if (state != ChildState::kRunning) drain_until = std::chrono::steady_clock::now() + kDrainAfterExit;
        }

        // Keys once the child has gone stay with the front end. A wait of at
        // least a millisecond: a display may give up on a zero timeout before
        // it has looked at its input.
        if (state != ChildState::kRunning) continue;
        hand_over_typed();
        bool keys_ready = keys_at < 0 || key_came;
        for (int i = 0; keys_at >= 0 && i < key_fd_count && ready > 0; ++i) {
            if (fds[keys_at + i].revents != 0) keys_ready = true;
        }
        key_came = false;
        if (!keys_ready) continue;
        if (std::optional<Key> key = console.display().ReadKey(kKeyWaitMs)) {
            key_came = true;
            if (unshown) {
                screen.Show();
                shown_at = std::chrono::steady_clock::now();
                unshown = false;
            }
            key = PageBack(console, *key);
            if (!key) continue;
            if (key->text == "\x03" || child_reads_keys()) {
                hand_over_typed();
                screen.SendKey(*key);
                WritePending(child.master(), screen.to_child());
            } else if (typed.size() < Console::kTypeAheadKeys) {
                typed.push_back(std::move(*key));
            } else {
                console.display().Bell();  // the buffer is full, as a PC beeps
            }
        }
    }
    screen.LeaveAlternateScreen();
    screen.Show();
    console.KeepTypedKeys(std::move(typed));
    int status = child.Finish(state);
    // Only the interpreter changes the session's drive and folders; a
    // bundled archiver started straight only reads them.
    if (!direct) session.Reload();
    if (taken.get() >= 0) *captured = ReadWhole(taken.get());
    if (listed.get() >= 0) *member_list = ReadWhole(listed.get());
    return status;
}

void KillRunningCommand() noexcept {
    pid_t pid = g_running_child.exchange(0);
    if (pid <= 0) return;
    kill(-pid, SIGHUP);
    kill(pid, SIGHUP);
    for (int waited_ms = 0; waited_ms < kHangupGraceMs; waited_ms += 5) {
        pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno == ECHILD)) return;
        timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace platform
