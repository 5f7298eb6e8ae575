#!/bin/sh
# The assembler script of File > Assemble. The program starts it as
#
#   /bin/sh do_asm.bat PROGRAM_FOLDER DRIVE FOLDER NAME EXTENSION
#
# (DRIVE is empty on this platform; DRIVE FOLDER/NAME.EXTENSION is the
# source). It assembles the source with m68hc11-as, links it for the board's
# code memory and writes NAME.s19 beside the source, and NAME.lines, the
# linker's line table (which address came from which source line, as
# m68hc11-objdump --dwarf=decodedline prints it), for the Debug Board
# window. The messages go to NAME.log beside the source and, when a terminal
# window can be opened, are shown there as well.
#
# Source conventions: code and constants in section .text, placed from
# 0x8000 up; the last vectors (illegal opcode, watchdog, clock monitor,
# reset) as .word entries in a section .vectors, placed at 0xFFF8. A file
# NAME.ld beside the source replaces that layout. Include files are looked
# for beside the source, then in the examples folder beside this script
# (hc11.inc, the register names the example echo.asm uses).
#
# A source named NAME.log, NAME.s19, NAME.lines or NAME.ld is refused: the
# log or the output would overwrite it, or it would be read as its own layout.
#
# Build and Run starts it with --here first: no terminal window, the
# messages on standard output as they come (and in the log), for the
# program to list.
#
# The source is assembled with line information, so the linker names the
# line that uses a symbol it cannot find. NAME.s19 and NAME.lines are removed
# before the tools run: after a failed run there is none to take for this
# run's output. Without NAME.lines the program runs as well; the Debug Board
# window then shows no source lines.
#
# Every path arrives as an argument of its own and is only ever used quoted:
# nothing in a file name is run.

case $1 in
    --in-terminal|--here)
        in_terminal=1
        shift ;;
    *)
        in_terminal=0 ;;
esac

if [ $# -lt 5 ]; then
    echo "usage: do_asm.bat PROGRAM_FOLDER DRIVE FOLDER NAME EXTENSION" >&2
    exit 2
fi

script=$0
program_folder=$1
folder=$2$3
name=$4
ext=$5
[ -n "$folder" ] || folder=/

if [ -n "$ext" ] || [ -e "$folder/$name." ]; then
    source_file=$folder/$name.$ext
else
    source_file=$folder/$name
fi
log=$folder/$name.log
output=$folder/$name.s19
lines=$folder/$name.lines
examples=$(dirname "$script")/examples

# Exit status 2 and nothing written: the program says the same before it
# starts the script, so this is for a script run by hand.
case $(printf '%s' "$ext" | tr 'A-Z' 'a-z') in
    log|s19|lines|ld)
        echo "$source_file cannot be assembled under this name: the assembler script writes $name.log, $name.s19 and $name.lines beside it and reads $name.ld as its layout. Rename it (to $name.asm, say)." >&2
        exit 2 ;;
esac
if [ ! -w "$folder" ] || { [ -e "$log" ] && [ ! -w "$log" ]; }; then
    echo "$log and $output cannot be written: copy the source into a folder of your own." >&2
    exit 2
fi

# Quotes one word for a shell: 'it'\''s' style.
quote() {
    printf "'"
    printf '%s' "$1" | sed "s/'/'\\\\''/g"
    printf "'"
}

find_terminal() {
    for t in x-terminal-emulator xterm konsole xfce4-terminal mate-terminal lxterminal gnome-terminal; do
        if command -v "$t" >/dev/null 2>&1; then
            echo "$t"
            return 0
        fi
    done
    return 1
}

# Not in a terminal yet but on a desktop: run again inside a terminal
# window, through a small helper file whose every word is quoted, so no
# terminal program gets to split a path. Some terminal programs
# (gnome-terminal, xfce4-terminal) hand the window to a server and return at
# once, long before the window runs anything, so the helper stays until the
# window has taken the run: the helper takes it by renaming a file, and
# whichever of the two renames it first assembles, the other does nothing.
if [ "$in_terminal" = 0 ] && [ ! -t 1 ] && { [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; }; then
    terminal=$(find_terminal)
    if [ -n "$terminal" ]; then
        run_dir=$(mktemp -d "${TMPDIR:-/tmp}/holvar-asm.XXXXXX") || run_dir=
    fi
    if [ -n "$terminal" ] && [ -n "$run_dir" ]; then
        helper=$run_dir/assemble
        {
            echo '#!/bin/sh'
            printf 'mv %s %s 2>/dev/null || exit 0\n' "$(quote "$run_dir/waiting")" "$(quote "$run_dir/taken")"
            # The shell reads on from the file it has open.
            printf 'rm -rf %s\n' "$(quote "$run_dir")"
            printf '/bin/sh %s --in-terminal %s %s %s %s %s\n' "$(quote "$script")" \
                "$(quote "$program_folder")" "$(quote "$2")" "$(quote "$3")" \
                "$(quote "$name")" "$(quote "$ext")"
            echo 'printf "\nPress Enter to close this window. "'
            echo 'read answer'
        } > "$helper"
        chmod 700 "$helper"
        : > "$run_dir/waiting"
        case $terminal in
            gnome-terminal) "$terminal" -- "$helper" >/dev/null 2>&1 ;;
            *) "$terminal" -e "$helper" >/dev/null 2>&1 ;;
        esac
        launched=$?
        # A window may take a few seconds to come up on a busy desktop; a
        # terminal program that failed has nothing to wait for.
        tries=0
        while [ "$launched" = 0 ] && [ -e "$run_dir/waiting" ] && [ "$tries" -lt 300 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        mv "$run_dir/waiting" "$run_dir/ours" 2>/dev/null || exit 0
        # No window took it: assemble here, into the log alone.
        rm -rf "$run_dir"
    fi
fi

assemble() {
    echo "Assembling $source_file"
    rm -f "$output" "$lines"
    for tool in m68hc11-as m68hc11-ld m68hc11-objcopy; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool was not found. Install the 68HC11 binutils (Debian: binutils-m68hc1x)."
            return 1
        fi
    done
    if [ ! -r "$source_file" ]; then
        echo "The source $source_file cannot be read."
        return 1
    fi
    work=$(mktemp -d "${TMPDIR:-/tmp}/holvar-asm.XXXXXX") || return 1
    # Stopped (Build and Run's Cancel): nothing left behind.
    trap 'rm -rf "$work" "$folder/.$name.s19.part" "$folder/.$name.lines.part"; exit 143' TERM INT HUP
    layout=$folder/$name.ld
    if [ ! -r "$layout" ]; then
        layout=$work/rom.ld
        cat > "$layout" <<'LAYOUT'
/* A program for the board's code memory (0x8000-0xFFFF), with the last
   four vectors of the normal-mode table. */
MEMORY
{
  rom (rx) : ORIGIN = 0x8000, LENGTH = 0x7FC0
  vectors (r) : ORIGIN = 0xFFF8, LENGTH = 8
}

SECTIONS
{
  .text : { *(.text) } > rom
  .vectors : { *(.vectors) } > vectors
  /DISCARD/ : { *(.comment) *(.note*) }
}
LAYOUT
    fi
    status=1
    # -S: a branch out of range is an error, never a silently longer jump.
    # -g: line information, for the linker's messages.
    if m68hc11-as -S -g -I "$folder" -I "$examples" -o "$work/program.o" "$source_file" \
        && m68hc11-ld --no-warn-rwx-segments -T "$layout" -o "$work/program.elf" "$work/program.o" \
        && (cd "$work" && m68hc11-objcopy -O srec program.elf out.s19) \
        && cp "$work/out.s19" "$folder/.$name.s19.part" \
        && mv -f "$folder/.$name.s19.part" "$output"; then
        echo "Wrote $output"
        status=0
        if m68hc11-objdump --dwarf=decodedline --wide "$work/program.elf" > "$folder/.$name.lines.part" 2>/dev/null \
            && mv -f "$folder/.$name.lines.part" "$lines"; then
            echo "Wrote $lines"
        else
            rm -f "$folder/.$name.lines.part"
            echo "Warning: $lines was not written (m68hc11-objdump failed): no source lines in the Debug Board window."
        fi
    else
        rm -f "$folder/.$name.s19.part"
        echo "Assembly failed; $output was not written."
    fi
    rm -rf "$work"
    return $status
}

if [ "$in_terminal" = 1 ]; then
    # Shown here and kept in the log.
    { assemble; echo "exit status $?"; } 2>&1 | tee "$log"
else
    { assemble; echo "exit status $?"; } > "$log" 2>&1
fi
