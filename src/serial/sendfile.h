#pragma once
// Send file: a text file goes to the board line by line, as if typed. Each
// line is shown in the terminal and sent with one carriage return; the next
// goes once the transmit buffer has emptied, and after the pauses of the
// settings (SendCharDelay after each character, SendLineDelay after each
// line) for a board program that cannot take the line's full speed. The
// main window stays live meanwhile: keys typed go to the port between the
// lines; only board commands and a second send wait for the end.

#include "state/appcontext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace holvar {

// The main window's part in a send.
struct SendFileWindow {
    std::function<void(const QString &)> setStatusText;   // first status panel
    std::function<void(const QString &)> DisplayTermText;
};

void mnuFileSend_Click(AppContext &ctx, const SendFileWindow &window);

// A piece of a line as it goes out: its bytes, then a pause in milliseconds.
struct SendStep {
    QByteArray bytes;
    int pauseMs = 0;
    friend bool operator==(const SendStep &, const SendStep &) = default;
};
// How a line goes out: whole without a pause after each character, else a
// character at a time; the line's pause follows its last character's.
QList<SendStep> sendSteps(const QByteArray &line, int charDelayMs, int lineDelayMs);

} // namespace holvar
