// What each of our peers' ICE agents is set to, read back from libnice: no UPnP port mappings,
// and connectivity checks paced 5 ms apart (libnice's own 20 ms held the working pair up behind
// the pairs of other interfaces).
#include "platform/livekit/engine/webrtc_peer.h"

#include <QTest>

#include <gst/gst.h>

using kv::room::lk::WebrtcPeer;

class TestWebrtcPeerAgent : public QObject {
    Q_OBJECT

    // The libnice agent inside the peer's webrtcbin (a new reference), or null.
    static GObject *agentOf(WebrtcPeer &peer)
    {
        GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(peer.pipeline()), "webrtcbin");
        GValue item = G_VALUE_INIT;
        GObject *agent = nullptr;
        if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            GObject *ice = nullptr;
            g_object_get(g_value_get_object(&item), "ice-agent", &ice, nullptr);
            if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
                g_object_get(ice, "agent", &agent, nullptr);
            if (ice)
                g_object_unref(ice);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return agent;
    }

private slots:
    void agentSettings_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::newRow("any server") << false;
        QTest::newRow("a loopback server") << true;
    }
    void agentSettings()
    {
        QFETCH(bool, loopback);
        WebrtcPeer::Settings settings;
        settings.addLoopback = loopback;
        WebrtcPeer peer(QStringLiteral("peer"), settings);
        QVERIFY(!peer.failedToStart());
        GObject *agent = agentOf(peer);
        QVERIFY(agent);
        gboolean upnp = TRUE;
        guint pacing = 0;
        g_object_get(agent, "upnp", &upnp, "stun-pacing-timer", &pacing, nullptr);
        g_object_unref(agent);
        QVERIFY(!upnp);
        QCOMPARE(pacing, 5u);
    }
};

QTEST_GUILESS_MAIN(TestWebrtcPeerAgent)
#include "tst_webrtc_peer_agent.moc"
