#include "platform/livekit/signal/signal_socket.h"

#include <QWebSocket>

namespace kv::room::lk {

SignalSocket::SignalSocket(quint64 generation, qint64 maxMessageBytes)
    : m_generation(generation)
    , m_maxMessageBytes(maxMessageBytes)
{
}

SignalSocket::~SignalSocket()
{
    abort(); // no close frame on the way out: the owner said close() when it meant it
}

void SignalSocket::open(const QUrl &url)
{
    if (m_socket)
        return;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(m_maxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(m_maxMessageBytes));
    connect(m_socket, &QWebSocket::connected, this, [this] { emit opened(m_generation); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { emit received(m_generation, bytes); });
    connect(m_socket, &QWebSocket::disconnected, this, [this] { emit gone(m_generation); });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this] { emit gone(m_generation); });
    m_socket->open(url);
}

void SignalSocket::send(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
}

void SignalSocket::close()
{
    if (m_socket)
        m_socket->close();
}

void SignalSocket::abort()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater(); // we may be inside one of its signals
    m_socket = nullptr;
}

} // namespace kv::room::lk
