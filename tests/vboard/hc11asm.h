#pragma once
// Assembles a 68HC11 program for the board tests with the cross toolchain
// (m68hc11-as, m68hc11-ld, m68hc11-objcopy): the image from `origin` up,
// padded with 0xFF to `size` bytes; a program that does not fit is an error.
//
//     QString error;
//     const QByteArray loader = vbtest::assemble(source, 0x0000, 256, &error);
//     QVERIFY2(!loader.isEmpty(), qPrintable(error));

#include <QByteArray>
#include <QString>

namespace vbtest {

QByteArray assemble(const QString &source, quint16 origin, int size, QString *error);

} // namespace vbtest
