#!/usr/bin/env bash
# Sets up, builds in Release and starts the program on the virtual board.
#   ./run.sh              the program with COM1 on a virtual board (its own settings)
#   ./run.sh --hardware   the program on your own settings and serial ports
# The board keeps its memory in ${XDG_DATA_HOME:-~/.local/share}/Holvar/vboard
# and shows its front panel beside the program (jumper, reset, power, what the
# line carries). Scripts can send it the same commands through the control
# file there, e.g.
#   echo "mode run" > ~/.local/share/Holvar/vboard/control; echo reset > ~/.local/share/Holvar/vboard/control
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOLVAR_TESTS=OFF -DHOLVAR_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

program="$build/bin/holvar"
if [[ "${1:-}" == --hardware ]]; then
    shift
    [[ -x "$program" ]] || { echo "run.sh: $program has not been built" >&2; exit 1; }
    exec "$program" "$@"
fi

# Sets key=value in [group] of an INI file, leaving everything else as it is.
set_ini() {
    local file=$1 group=$2 key=$3 value=$4
    touch "$file"
    awk -v g="[$group]" -v k="$key" -v v="$value" '
        /^\[/ { if (in_g && !done) { print k "=" v; done = 1 } in_g = ($0 == g) }
        in_g && index($0, k "=") == 1 { if (!done) print k "=" v; done = 1; next }
        { print }
        END { if (!done) { if (!in_g) print g; print k "=" v } }' "$file" >"$file.new"
    mv "$file.new" "$file"
}

data="${XDG_DATA_HOME:-$HOME/.local/share}/Holvar/vboard"
link="$data/line"
control="$data/control"
mkdir -p "$data"
[[ -p "$control" ]] || { rm -f "$control"; mkfifo "$control"; }

# The panel needs a display; without one the board runs on the control file alone.
panel=()
[[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && panel=(--panel)

# The control file stays open here too, so the board never sees its input end.
exec 3<>"$control"
"$build/bin/hc11-vboard" --link "$link" --state "$data" --mode boot "${panel[@]}" <&3 &
board=$!
trap 'kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true' EXIT

for _ in $(seq 50); do
    [[ -L "$link" ]] && break
    kill -0 "$board" 2>/dev/null || { echo "run.sh: the virtual board did not start" >&2; exit 1; }
    sleep 0.1
done

config="$PWD/$build/vboard-config"
mkdir -p "$config/Holvar"
set_ini "$config/Holvar/Holvar.conf" Ports COM1 "$link"
set_ini "$config/Holvar/Holvar.conf" Settings PortSetting 0

if [[ ! -x "$program" ]]; then
    echo "run.sh: $program has not been built yet; the virtual board is on $link (Ctrl+C ends it)"
    wait "$board"
    exit 0
fi
XDG_CONFIG_HOME="$config" "$program" "$@"
