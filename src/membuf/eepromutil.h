#pragma once
// Tools > Internal EEPROM Utilities and the EEPROM button: KTR3 goes down,
// the memory buffer window shows 0xB600-0xB7FF, and its buttons read,
// program and erase the chip's EEPROM or move it to and from a binary file,
// all at 1200 baud until Close.

namespace holvar {

struct AppContext;

void mnuEEPROM_Click(AppContext &ctx);

} // namespace holvar
