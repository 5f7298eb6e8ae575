#pragma once
// Everything the program sent up to a marker, so "nothing else" is checked too.

#include "ptypair.h"
#include "serial/seriallink.h"

#include <QByteArray>

namespace holvar::test {

inline QByteArray sentUntilMarker(SerialLink &link, PtyPair &pty)
{
    if (!link.writeBytes("#"))
        return "<write failed>";
    QByteArray got;
    while (!got.endsWith('#')) {
        const QByteArray more = pty.readExactly(1);
        if (more.isEmpty())
            return got + "<no marker>";
        got += more;
    }
    got.chop(1);
    return got;
}

} // namespace holvar::test
