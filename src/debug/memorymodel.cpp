/*
 * Turns the bytes a debug session holds into table cells for two views. Cells are computed from
 * the session whenever a view asks; m_shown keeps the values last announced, so refresh() can
 * compare and emit dataChanged for what moved. Nothing here listens to the session, so refresh()
 * has to be called after it reads memory, and the hex dump stays empty until setRange() gives it a
 * length. The session is held by reference and must outlive both models.
 */
#include "debug/memorymodel.h"

#include "debug/debugsession.h"
#include "debug/debugview.h"

namespace holvar {

namespace {

constexpr int kPerRow = 16;
const QString kUnread = QStringLiteral("--");

// The bytes from `start` as the session has them (-1: not read) into
// `shown`, and the first and last index where they differed; nothing when
// none did.
std::optional<std::pair<int, int>> takeChanges(const DebugSession &session, quint16 start, QList<int> &shown)
{
    // With shown {1, 2, 3, 4} and the session now at {1, 9, 3, 7} the result is {1, 3}: one span,
    // the unchanged index 2 inside it. `shown` is updated on the way, so a second call without new
    // bytes gives nothing.
    int first = -1, last = -1;
    for (int i = 0; i < shown.size(); ++i) {
        const auto b = session.byteAt(quint16(start + i));
        const int now = b ? int(*b) : -1;
        if (now == shown[i])
            continue;
        shown[i] = now;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first < 0)
        return std::nullopt;
    return std::pair{first, last};
}

} // namespace

HexDumpModel::HexDumpModel(const DebugSession &session, QObject *parent)
    : QAbstractTableModel(parent), m_session(session)
{
}

// The reset makes views ask for everything again. m_shown restarts at -1, so the next refresh()
// announces whatever the session has read of the new range. `length` must not be negative.
void HexDumpModel::setRange(quint16 start, int length)
{
    beginResetModel();
    m_start = start;
    m_length = length;
    m_shown = QList<int>(length, -1);
    endResetModel();
}

void HexDumpModel::refresh()
{
    // Offsets 5 and 40 become rows 0 to 2. The span runs to the last column because a changed byte
    // also changes its row's characters.
    if (const auto changed = takeChanges(m_session, m_start, m_shown))
        emit dataChanged(index(changed->first / kPerRow, 0), index(changed->second / kPerRow, columnCount() - 1),
                         {Qt::DisplayRole});
}

int HexDumpModel::rowCount(const QModelIndex &parent) const
{
    // Rounded up: 20 bytes take (20 + 15) / 16 = 2 rows.
    return parent.isValid() ? 0 : (m_length + kPerRow - 1) / kPerRow;
}

int HexDumpModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kPerRow + 1; }

std::optional<quint8> HexDumpModel::byteAt(int offset) const
{
    if (offset < 0 || offset >= m_length)
        return std::nullopt;
    // The cast wraps: from a start of 0xFFF8, offset 8 is address 0x0000.
    return m_session.byteAt(quint16(m_start + offset));
}

QVariant HexDumpModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    const int first = index.row() * kPerRow;
    if (index.column() < kPerRow) {
        // Cells past the range in a short last row stay blank, unlike a byte inside it that was
        // not read.
        if (first + index.column() >= m_length)
            return {};
        const auto b = byteAt(first + index.column());
        return b ? hexText(*b, 2) : kUnread;
    }
    QString chars;
    for (int i = first; i < std::min(first + kPerRow, m_length); ++i) {
        const auto b = byteAt(i);
        // An unread byte gives a dot too; the hex cells tell it from an unprintable one.
        chars += b && *b >= 0x20 && *b < 0x7F ? QChar(*b) : QChar(u'.');
    }
    return chars;
}

QVariant HexDumpModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return hexText(quint16(m_start + section * kPerRow), 4);
    return section < kPerRow ? hexText(unsigned(section), 1) : QString();
}

RegisterBlockModel::RegisterBlockModel(const DebugSession &session, quint16 base, QObject *parent)
    : QAbstractTableModel(parent), m_session(session), m_base(base), m_shown(kRegisterBlockSize, -1)
{
}

void RegisterBlockModel::refresh()
{
    // The changed span counts bytes, and a register may take several, so it gives no row numbers:
    // the whole value column is announced.
    if (!takeChanges(m_session, m_base, m_shown))
        return;
    emit dataChanged(index(0, 2), index(rowCount() - 1, 2), {Qt::DisplayRole});
}

int RegisterBlockModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(registerBlock().size());
}

int RegisterBlockModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant RegisterBlockModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const BlockRegister &r = registerBlock()[size_t(index.row())];
    const quint16 address = quint16(m_base + r.offset);
    switch (index.column()) {
    case 0:
        return QString::fromLatin1(r.name);
    case 1:
        return hexText(address, 4);
    default: {
        QString value;
        for (int i = 0; i < r.size; ++i) {
            const auto b = m_session.byteAt(quint16(address + i));
            // One unread byte makes the whole value unread, so half a register never passes for
            // its value. Bytes join in address order: 0x12, then 0x34, reads 1234.
            if (!b)
                return kUnread;
            value += hexText(*b, 2);
        }
        return value;
    }
    }
}

QVariant RegisterBlockModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    static const char *const kHeads[] = {"Register", "Address", "Value"};
    return section < 3 ? QString::fromLatin1(kHeads[section]) : QVariant();
}

} // namespace holvar
