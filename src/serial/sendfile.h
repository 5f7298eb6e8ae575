#pragma once
// Send file: a text file goes to the board line by line, as if typed. Each
// line is shown in the terminal and sent with one carriage return; the next
// goes once the transmit buffer has emptied.

#include "state/appcontext.h"

#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

namespace holvar {

// The main window's part in a send.
struct SendFileWindow {
    std::function<void(const QString &)> setStatusText;   // first status panel
    std::function<void(const QString &)> DisplayTermText;
};

void mnuFileSend_Click(AppContext &ctx, const SendFileWindow &window);

// The next line of a text file, without its end: CR, CR LF or a lone LF.
// A last line without an end counts as a line.
enum class LineRead { Line, End, Error };
LineRead readTextLine(QIODevice &file, QByteArray &line);

} // namespace holvar
