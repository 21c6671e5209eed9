#pragma once
#include <QObject>
#include <QUrl>

class QWebSocket;

namespace kv::room::lk {

// The signalling WebSocket itself, living on a thread of its own: the handshake, reads and
// writes go on while the GUI thread waits for the renderer. Every call comes in queued on that
// thread; every report names the generation it was made for, so that the owner can drop what
// an earlier socket still had on its way.
class SignalSocket : public QObject {
    Q_OBJECT
public:
    SignalSocket(quint64 generation, qint64 maxMessageBytes);
    ~SignalSocket() override;

    void open(const QUrl &url);
    void send(const QByteArray &bytes);
    void close();
    void abort(); // nothing more is sent, received or reported

signals:
    void opened(quint64 generation);
    void received(quint64 generation, const QByteArray &bytes);
    void gone(quint64 generation); // closed or failed

private:
    QWebSocket *m_socket = nullptr; // a child: it goes with us, on our thread
    const quint64 m_generation;
    const qint64 m_maxMessageBytes;
};

} // namespace kv::room::lk
