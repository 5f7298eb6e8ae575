#pragma once
// holvar-cli term and run: a terminal on the port in the console, with the
// line rules of the program's own terminal (termtext.h), and the start of a
// freshly programmed board before it.
//
//     term:  open the port at 9600, 8N1; keys (raw when standard input is a
//            terminal) go to the board, what it sends to standard output,
//            until Ctrl+] or the end of the input.
//     run:   on a virtual board (PORT.ctl) the jumper to Boot and reset
//            through its control channel; program as `program` does; the
//            port opened for the terminal; the jumper to Run and reset (a
//            real board: a prompt asks for both); then term.

#include "cli/commandline.h"

#include <QString>
#include <cstdio>
#include <functional>

namespace holvar {
struct LinkState;
}

namespace holvar::cli {

// The device the options name (--port, --com, or the program's own port in
// its settings) into `link`, as the other commands take it; where that came
// from, for the "using" note.
QString choosePort(const Options &options, LinkState &link);

int runTerm(const Options &options, std::FILE *out, std::FILE *err);

// `program` programs the file with the options it is given, as the
// program command does, and returns its exit status.
int runAndWatch(const Options &options, const std::function<int(const Options &)> &program, std::FILE *out,
                std::FILE *err);

} // namespace holvar::cli
