#pragma once
// The Debug Board window's memory views as table models over the bytes the
// session last read: a hex dump of a range (RAM, any range), and the
// register block with each register's name. refresh() tells the view which
// rows changed since it last looked; the view repaints only those it shows.

#include <QAbstractTableModel>
#include <QList>
#include <optional>

namespace holvar {

class DebugSession;

// 16 bytes a row, then their characters; the rows' headers are addresses.
class HexDumpModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit HexDumpModel(const DebugSession &session, QObject *parent = nullptr);

    void setRange(quint16 start, int length);
    quint16 start() const { return m_start; }
    int length() const { return m_length; }
    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::optional<quint8> byteAt(int offset) const;

    const DebugSession &m_session;
    quint16 m_start = 0;
    int m_length = 0;
    QList<int> m_shown; // each byte as last told, -1: not read
};

// One row per register of the block at `base`: name, address, value.
class RegisterBlockModel : public QAbstractTableModel {
    Q_OBJECT
public:
    RegisterBlockModel(const DebugSession &session, quint16 base, QObject *parent = nullptr);

    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const DebugSession &m_session;
    quint16 m_base;
    QList<int> m_shown;
};

} // namespace holvar
