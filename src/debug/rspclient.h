#pragma once
// The debugger's end of GDB's remote serial protocol over TCP: framing,
// checksums, acknowledgements until both sides drop them, and the order of
// answers. Requests go out at once and are answered in the order sent; the
// board answers them even while it runs, and a stop reply (T.., S.., W..,
// X..) may come between two answers: it goes to stopReply(), never to a
// request (nothing asked here is answered with one).
//
//     RspClient rsp;
//     rsp.connectTo(port);                          // connected(), or lost()
//     rsp.request("QStartNoAckMode");
//     rsp.request("g", [](const QByteArray &hex) { ... });
//     rsp.send("c");                                // ... stopReply("T05swbreak:;")
//     rsp.interrupt();                              // Ctrl+C

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <deque>
#include <functional>

namespace holvar {

// A hex digit's value; -1 for any other character.
int hexDigit(char c);

class RspClient : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(const QByteArray &)>;

    explicit RspClient(QObject *parent = nullptr);

    void connectTo(quint16 port);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // A packet whose answer comes back in its turn; `done` gets it.
    void request(const QByteArray &packet, Answer done = {});
    // A packet answered by a stop reply later (c, s).
    void send(const QByteArray &packet);
    void interrupt();
    // Requests still waiting for their answer.
    int waiting() const { return int(m_waiting.size()); }
    // `last` (if any) goes out, then the connection closes; nothing more is
    // told.
    void close(const QByteArray &last = {});

    static QByteArray frame(const QByteArray &packet);

signals:
    void connected();
    void stopReply(const QByteArray &reply);
    // The connection went, or the other side spoke garbage.
    void lost(const QString &why);

private:
    void onReadyRead();
    void onPacket(const QByteArray &packet);
    void write(const QByteArray &bytes);
    void drop();
    void fail(const QString &why);

    // Far above the board's largest answer (4096): more is not a debugger.
    static constexpr qsizetype kPacketLimit = 65536;
    enum class In { Idle, Data, Sum1, Sum2 };
    QTcpSocket m_socket;
    In m_in = In::Idle;
    QByteArray m_packet;
    int m_given = 0; // the checksum's first digit, -1 when no hex digit
    bool m_noAck = false;
    QByteArray m_lastSent; // sent again on '-'
    struct Waiting {
        QByteArray packet;
        Answer done;
    };
    std::deque<Waiting> m_waiting;
};

} // namespace holvar
