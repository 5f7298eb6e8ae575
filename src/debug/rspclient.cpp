/*
 * Sends framed packets and takes the incoming byte stream apart one character at a time. request()
 * queues a callback and sends; onReadyRead() collects a packet, checks its sum and acknowledges
 * it, and onPacket() hands it to stopReply() or to the oldest waiting callback. The parser's state
 * lives in members, so a packet may arrive split over several reads. Errors end in fail(), which
 * closes the connection before it tells lost().
 */
#include "debug/rspclient.h"

#include <QHostAddress>

namespace holvar {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// The first letter decides. Hex data, OK and E errors begin with none of these four.
bool isStopReply(const QByteArray &packet)
{
    return !packet.isEmpty() && (packet[0] == 'T' || packet[0] == 'S' || packet[0] == 'W' || packet[0] == 'X');
}

} // namespace

RspClient::RspClient(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        // A step is a round trip: no waiting to fill a segment.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit connected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &RspClient::onReadyRead);
    // Also reached when the connection is refused or the other side closes it.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { fail(m_socket.errorString()); });
}

void RspClient::connectTo(quint16 port)
{
    // The old connection goes first, since connectToHost() needs an unconnected socket. It may
    // have ended inside a packet or without acknowledgements, so both states start over.
    drop();
    m_in = In::Idle;
    m_noAck = false;
    m_waiting.clear();
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

// "OK" sums to 0x4F + 0x4B = 0x9A and becomes $OK#9a; the sum is modulo 256 and padded to two
// digits. Nothing is escaped, so `packet` must not hold '$' or '#' itself.
QByteArray RspClient::frame(const QByteArray &packet)
{
    quint8 sum = 0;
    for (const char c : packet)
        sum = quint8(sum + quint8(c));
    return '$' + packet + '#' + QByteArray::number(sum, 16).rightJustified(2, '0');
}

void RspClient::request(const QByteArray &packet, Answer done)
{
    // Without a connection the request is dropped and `done` is never called.
    if (!isConnected())
        return;
    // Queued before sending: if the write fails, drop() clears this entry with the rest.
    m_waiting.push_back({packet, std::move(done)});
    send(packet);
}

void RspClient::send(const QByteArray &packet)
{
    m_lastSent = frame(packet);
    write(m_lastSent);
}

void RspClient::interrupt()
{
    // A bare byte outside any frame, so m_lastSent keeps the last packet for a resend.
    write(QByteArrayLiteral("\x03"));
}

void RspClient::close(const QByteArray &last)
{
    if (isConnected() && !last.isEmpty()) {
        write(frame(last));
        // abort() in drop() discards unsent bytes, so they are pushed out first.
        m_socket.flush();
    }
    drop();
}

// Quietly: whoever closes knows, and a new connection starts clean.
void RspClient::drop()
{
    m_waiting.clear();
    const QSignalBlocker quiet(m_socket);
    m_socket.abort();
}

void RspClient::write(const QByteArray &bytes)
{
    if (isConnected() && m_socket.write(bytes) != bytes.size())
        fail(m_socket.errorString());
}

void RspClient::fail(const QString &why)
{
    // Dropped before the signal, so a slot on lost() may call connectTo() without its new
    // connection being aborted here.
    drop();
    emit lost(why);
}

void RspClient::onReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    for (const char c : bytes) {
        switch (m_in) {
        case In::Idle:
            if (c == '$') {
                m_in = In::Data;
                m_packet.clear();
            } else if (c == '-' && !m_noAck) {
                write(m_lastSent);
            }
            break; // '+' and anything between packets
        case In::Data:
            if (c == '#')
                m_in = In::Sum1;
            else if (m_packet.size() < kPacketLimit)
                m_packet += c;
            else
                return fail(QStringLiteral("the board sent a packet longer than %1 bytes").arg(kPacketLimit));
            break;
        case In::Sum1:
            m_given = hexDigit(c);
            m_in = In::Sum2;
            break;
        case In::Sum2: {
            m_in = In::Idle;
            quint8 sum = 0;
            for (const char p : std::as_const(m_packet))
                sum = quint8(sum + quint8(p));
            // Digits '9' and 'a' give 9 << 4 | 10 = 0x9A. A non-hex digit counts as a wrong sum.
            if (m_given < 0 || hexDigit(c) < 0 || (m_given << 4 | hexDigit(c)) != sum) {
                // Without acknowledgements there is no way to ask for the packet again, so the
                // connection is given up.
                if (m_noAck)
                    return fail(QStringLiteral("a garbled packet came from the board"));
                write(QByteArrayLiteral("-"));
                break;
            }
            // Before onPacket(), so the OK that ends acknowledgements is itself still
            // acknowledged.
            if (!m_noAck)
                write(QByteArrayLiteral("+"));
            onPacket(m_packet);
            if (!isConnected())
                return; // the one told closed it
            break;
        }
        }
    }
}

void RspClient::onPacket(const QByteArray &packet)
{
    if (isStopReply(packet)) {
        emit stopReply(packet);
        return;
    }
    if (m_waiting.empty())
        return; // nothing asked for it
    // Taken off the queue before the call: the callback may send another request, or close the
    // connection and clear the queue, while it runs.
    Waiting w = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (w.packet == "QStartNoAckMode" && packet == "OK")
        m_noAck = true;
    if (w.done)
        w.done(packet);
}

} // namespace holvar
