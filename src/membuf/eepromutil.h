#pragma once
// Tools > Internal EEPROM Utilities and the EEPROM button: KTR3 goes down,
// the memory buffer window shows 0xB600-0xB7FF, and its buttons read,
// program and erase the chip's EEPROM or move it to and from a binary file,
// all at 1200 baud until Close.

#include <QString>

namespace holvar {

struct AppContext;

void mnuEEPROM_Click(AppContext &ctx);

// What Read File tells of a binary file that is not 512 bytes long; empty
// for one that is. A size below 0: more than 512, of a file that cannot
// tell how many (a FIFO, a device).
QString binaryFileSizeText(const QString &fileName, qint64 size);

} // namespace holvar
