#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>

#include <memory>

typedef struct _GstElement GstElement;
class QVideoSink;

namespace kv::room::lk::media {

// The end of a video path: an appsink taking I420, turning each buffer into one QVideoFrame
// (the buffer's own memory when upstream wrote into memory it offered, else one copy) and handing the newest frame to every registered QVideoSink on the GUI thread.
// Only one frame is ever waiting for the GUI: a slow GUI skips frames, it never queues them.
// Create, use and destroy it on the GUI thread; after destruction no streaming-thread
// callback reaches it, even if its appsink lives on in a pipeline.
class VideoFrameSink : public QObject {
    Q_OBJECT
public:
    explicit VideoFrameSink(QObject *parent = nullptr);
    ~VideoFrameSink() override;

    // The appsink (we hold a reference; add it to a bin and link it).
    GstElement *element() const { return m_appsink; }

    // A sink added while frames flow gets the newest frame at once. Sinks destroyed without
    // being removed are dropped quietly.
    void addVideoSink(QVideoSink *sink);
    void removeVideoSink(QVideoSink *sink);

    quint64 frameCount() const;       // buffers received, shown or not
    quint64 copiedFrameCount() const; // frames that had to be copied for Qt
    QSize frameSize() const;    // of the newest buffer; empty before the first

signals:
    void frameSizeChanged(QSize size);

private:
    struct Relay;
    void deliver();

    GstElement *m_appsink = nullptr;
    std::shared_ptr<Relay> m_relay;
    QList<QPointer<QVideoSink>> m_sinks;
    QVideoFrame m_newest;
    QSize m_shownSize;
};

} // namespace kv::room::lk::media
