// Not a test: measures the process CPU time of the 720p30 camera send chain (test pattern →
// scale → VP8 → RTP) over a few seconds, against the test pattern alone.
// Usage: [KV_PATTERN=ball|snow|...] measure_camera_cpu [seconds] [cpu-used...]
// Without cpu-used values the chain runs with its own setting (printed as 2147483647).
// "ball" is nearly static (cheap to encode); "snow" is noise, the worst a camera can give.
#include "platform/livekit/media/discard_sink.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/video_send_chain.h"
#include "platform/room_options.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace kv::room::lk::media;

namespace {

double processCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks; // utime, stime
}

struct Run {
    double cpuShare;
    quint64 encodedBytes;
    quint64 encodedFrames;
};

std::atomic<quint64> g_bytes{0};
std::atomic<quint64> g_frames{0};

GstPadProbeReturn countBytes(GstPad *, GstPadProbeInfo *info, gpointer)
{
    g_bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    ++g_frames;
    return GST_PAD_PROBE_OK;
}

Run measure(int seconds, int cpuUsed)
{
    const kv::room::VideoCaptureOptions camera;
    GstElement *pipeline = gst_pipeline_new(nullptr);
    std::unique_ptr<VideoSendChain> chain;
    GstElement *pattern = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(pattern, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(pattern), "pattern", qEnvironmentVariable("KV_PATTERN", "ball").toUtf8().constData());
    GstElement *source = makeFilteredSource(pattern, "video/x-raw,format=I420,width=1280,height=720,framerate=30/1");
    GstElement *sink = makeDiscardSink();
    if (cpuUsed == INT_MIN) {
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        gst_element_link(source, sink);
    } else {
        chain = std::make_unique<VideoSendChain>(source, camera.width, camera.height, camera.maxFps, camera.maxBitrate);
        GstElement *encoder = gst_bin_get_by_name(GST_BIN(chain->bin()), "encoder");
        if (cpuUsed != INT_MAX)
            g_object_set(encoder, "cpu-used", cpuUsed, nullptr);
        GstPad *pad = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countBytes, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(encoder);
        gst_bin_add_many(GST_BIN(pipeline), chain->bin(), sink, nullptr);
        gst_element_link(chain->bin(), sink);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QThread::sleep(1); // warm-up
    g_bytes = 0;
    g_frames = 0;
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(unsigned(seconds));
    const double cpu = processCpuSeconds() - cpu0;
    const Run run{cpu / (double(wall.elapsed()) / 1000.0), g_bytes, g_frames};
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    QList<int> speeds;
    for (int i = 2; i < argc; ++i)
        speeds << atoi(argv[i]);
    if (speeds.isEmpty())
        speeds << INT_MAX; // the chain's own setting
    const Run pattern = measure(seconds, INT_MIN);
    std::printf("test pattern \"%s\" 1280x720@30 alone: %.1f %% of a core\n",
                qPrintable(qEnvironmentVariable("KV_PATTERN", "ball")), pattern.cpuShare * 100);
    for (int speed : speeds) {
        const Run run = measure(seconds, speed);
        std::printf("camera send chain, cpu-used %d: %.1f %% of a core (%.1f %% above the pattern), %.1f frames/s, "
                    "%.0f kbit/s\n",
                    speed, run.cpuShare * 100, (run.cpuShare - pattern.cpuShare) * 100,
                    double(run.encodedFrames) / seconds, double(run.encodedBytes) * 8 / 1000 / seconds);
    }
    return 0;
}
