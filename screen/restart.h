#pragma once
// The three restart points. Prompts and commands end by entering one of
// them; the main loop in app/ catches the value and enters that point with
// an empty call stack, so no call nesting survives a restart. This is the
// one exception used for control flow: nothing else throws a Restart and
// nothing but the main loop catches it. It is deliberately not a
// std::exception, so a handler for ordinary errors cannot swallow it.
namespace screen {

enum class RestartPoint { ProgramStart, FullRedraw, Redraw };

struct Restart final {
    RestartPoint point;
};

[[noreturn]] inline void EnterRestart(RestartPoint point) { throw Restart{point}; }

}  // namespace screen
