#!/usr/bin/env bash
# Draws frame_demo in a real terminal (tmux, 80x25), checks frame characters,
# colours and keys on the screen, ends it with SIGTERM and checks that the
# terminal is usable again: alternate screen left, line mode and echo back.
set -euo pipefail
demo=$1
if ! command -v tmux >/dev/null; then
    echo "SKIPPED: tmux is not installed"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zk-frame-demo.XXXXXX")
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
       XDG_RUNTIME_DIR=$work/run TZ=UTC LC_ALL=C.UTF-8
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset ZK_DOS_SESSION NO_COLOR
socket=zk-frame-$$-$RANDOM
tmx() { tmux -L "$socket" -f /dev/null "$@"; }
passed=0
cleanup() {
    tmx kill-server 2>/dev/null || true
    if [ "$passed" = 1 ]; then rm -rf "$work"; else echo "kept: $work"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- screen:"; tmx capture-pane -p -t t || true; exit 1; }

# Waits until the pane's text matches a pattern (grep -E), up to 10 s.
wait_for() {
    for _ in $(seq 100); do
        if tmx capture-pane -p -t t | grep -Eq -- "$1"; then return 0; fi
        sleep 0.1
    done
    fail "waited in vain for: $1"
}

# Starts the demo in the pane (with extra environment entries, if any).
start_demo() {
    rm -f "$work/pid"
    tmx send-keys -t t "env $* sh -c 'echo \$\$ > $work/pid; exec $demo'" Enter
    wait_for 'Press keys; s suspends, ESC ends'
    pid=$(cat "$work/pid")
}

# Ends it with a signal and checks the terminal is usable again.
end_demo() {
    kill "-$1" "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the demo did not end on SIG$1"
    wait_for 'ready\$'
    [ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] || fail "still in the alternate screen after SIG$1"
    tmx capture-pane -p -t t | grep -q 'Press keys' && fail "the demo's screen is still shown after SIG$1"
    rm -f "$work/stty"
    tmx send-keys -t t "clear; stty -a > $work/stty; echo done-stty" Enter
    wait_for '^done-stty'
    modes=$(cat "$work/stty")
    for mode in icanon echo isig icrnl opost; do
        grep -Eq "(^| )$mode( |\$)" <<<"$modes" || fail "$mode not restored after SIG$1: $modes"
    done
    tmx send-keys -t t "clear" Enter
    wait_for '^ready\$'
}

tmx new-session -d -s t -x 80 -y 25 "env PS1='ready\$ ' bash --norc --noprofile"
tmx set-option -t t default-terminal screen-256color >/dev/null
wait_for 'ready\$'
start_demo TERM=screen-256color

screen=$(tmx capture-pane -p -t t)
for glyph in '╒\[Zel-Kor frames\]═' '┌\[Single\]─' '╔\[Double\]═' '╓\[Style 3\]─' '╘═+╛'; do
    grep -Eq -- "$glyph" <<<"$screen" || fail "no $glyph on the screen"
done
[ "$(tmx display -p -t t '#{alternate_on}')" = 1 ] || fail "not in the alternate screen"

# Colours as tmux keeps them: DOS 14 on 1 is bright yellow (93) on blue (44);
# DOS 11 on 0 bright cyan (96); foreground 31 blinks.
colours=$(tmx capture-pane -e -p -t t)
grep -q $'\e\\[[0-9;]*93[;m]' <<<"$colours" || fail "no bright yellow foreground"
grep -q $'\e\\[[0-9;]*44[;m]' <<<"$colours" || fail "no blue background"
grep -q $'\e\\[[0-9;]*96[;m]' <<<"$colours" || fail "no bright cyan foreground"
grep -q $'\e\\[[0-9;]*5[;m]' <<<"$colours" || fail "nothing blinks"

# Keys as tmux sends them reach the program as DOS keys.
for key in F1:F1 F5:F5 F10:F10 Up:'scan 72' PageDown:'scan 81' DC:'scan 83' BSpace:'control 8' é:'char 130'; do
    tmx send-keys -t t "${key%%:*}"
    wait_for "Last key: ${key#*:} "
done

# Suspended, the terminal is the shell's again, in line mode; resumed, ours.
tmx send-keys -t t s
wait_for '^suspended; press Enter'
[ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] || fail "suspended but still in the alternate screen"
tmx send-keys -t t "typed in line mode"
wait_for '^typed in line mode'  # echoed by the terminal itself
tmx send-keys -t t Enter
wait_for 'Press keys; s suspends'
wait_for '╔\[Double\]═'
[ "$(tmx display -p -t t '#{alternate_on}')" = 1 ] || fail "resumed outside the alternate screen"
tmx send-keys -t t F2
wait_for "Last key: F2 "

# Too small a terminal asks for the size; large enough again, the screen is back.
tmx resize-window -t t -x 70 -y 20
wait_for 'needs a terminal of 80x25; this one is 70x20'
tmx resize-window -t t -x 80 -y 25
wait_for 'Press keys; s suspends, ESC ends'
wait_for '╔\[Double\]═'
end_demo TERM

# Without colours: intensity and blink only, no colour codes.
start_demo NO_COLOR=1
mono=$(tmx capture-pane -e -p -t t)
grep -q $'\e\\[[0-9;]*[349][0-7][;m]' <<<"$mono" && fail "colours shown with NO_COLOR"
grep -q $'\e\\[[0-9;]*1[;m]' <<<"$mono" || fail "no intensity with NO_COLOR"
end_demo SEGV

start_demo TERM=screen-256color
end_demo HUP
passed=1
echo "PASS"
