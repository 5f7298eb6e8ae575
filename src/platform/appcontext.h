#pragma once
// Everything the program shares between its parts, owned in one place so a
// test can build a fresh one. Windows and services hold a reference to it.

#include "image/imagestate.h"
#include "serial/linkstate.h"

#include <cstdint>

namespace holvar {

class Platform;

struct DialogState {
    // Choice of the current dialog: 0 none yet, 1 OK/Close, 2 Cancel/Read,
    // 3 Program, 4 Erase, 5 Read File, 6 Write File.
    int32_t ButtonCode = 0;
    uint8_t GridMode = 0;   // memory buffer window's fill mode
};

struct AppContext {
    explicit AppContext(Platform &p) : platform(p) {}
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    Platform &platform;
    ImageState image;
    LinkState link;
    DialogState dialog;
};

} // namespace holvar
