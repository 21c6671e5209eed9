// The HCT colour space and the Material 3 light scheme, checked against values published by
// Material's own colour library for the same inputs.
#include "core/hct_color.h"
#include "core/material_scheme.h"

#include <QMetaProperty>
#include <QtTest>

#include <cmath>

using namespace kv;

namespace {

// Building a QColor from a QRgb ignores alpha, and name() writes #rrggbb in lower case.
// Comparisons through this text therefore say nothing about opacity.
QString hex(QRgb rgb) { return QColor(rgb).name(); }

// The shortest way round the circle, for two hues within 0 to 360. For 359 and 1 the plain
// difference is 358; 358 - 180 = 178, and 180 - 178 = 2.
double hueDistance(double a, double b) { return 180.0 - std::fabs(std::fabs(a - b) - 180.0); }

QColor role(const MaterialScheme &scheme, const char *name)
{
    // Finds a role by its property name, so the tables can list roles as text. An unknown name has
    // index -1 and gives an invalid colour, which the caller must check. readOnGadget is used
    // because the scheme is a gadget, not a QObject.
    const QMetaObject &meta = MaterialScheme::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    return index < 0 ? QColor() : meta.property(index).readOnGadget(&scheme).value<QColor>();
}

} // namespace

// The slots run from the bottom layer up: RGB to HCT, the solver back to RGB, one palette, then
// the whole scheme. When several fail, start with the first, since the later ones build on the
// same conversions.
class TestMaterialScheme : public QObject {
    Q_OBJECT
private slots:
    void hctOfPrimaries_data();
    void hctOfPrimaries();
    void solverKeepsToneAndHue();
    void tonalPaletteOfBlue_data();
    void tonalPaletteOfBlue();
    void lightScheme_data();
    void lightScheme();
    void everyRoleIsSet();
};

// CAM16 hue and chroma under the standard viewing conditions; tone is L*.
void TestMaterialScheme::hctOfPrimaries_data()
{
    QTest::addColumn<uint>("rgb");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::newRow("red") << uint(0xffff0000) << 27.408 << 113.357 << 53.233;
    QTest::newRow("green") << uint(0xff00ff00) << 142.139 << 108.410 << 87.737;
    QTest::newRow("blue") << uint(0xff0000ff) << 282.788 << 87.230 << 32.303;
    // White isn't neutral in this space: it keeps a chroma of 2.869 and so has a hue as well.
    // Black is zero in all three.
    QTest::newRow("white") << uint(0xffffffff) << 209.492 << 2.869 << 100.0;
    QTest::newRow("black") << uint(0xff000000) << 0.0 << 0.0 << 0.0;
}

void TestMaterialScheme::hctOfPrimaries()
{
    QFETCH(uint, rgb);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    const Hct hct = hctFromRgb(rgb);
    // The expected values have three decimals, which sets the tolerance. The message prints a
    // fourth so that a near miss can be told from a real error.
    QVERIFY2(std::fabs(hct.hue - hue) < 0.001, qPrintable(QString::number(hct.hue, 'f', 4)));
    QVERIFY2(std::fabs(hct.chroma - chroma) < 0.001, qPrintable(QString::number(hct.chroma, 'f', 4)));
    QVERIFY2(std::fabs(hct.tone - tone) < 0.001, qPrintable(QString::number(hct.tone, 'f', 4)));
}

// Over a grid of requests: the tone always lands (to 8-bit rounding), the hue lands wherever
// the colour has enough chroma to have one, and chroma is never more than asked for.
void TestMaterialScheme::solverKeepsToneAndHue()
{
    // 12 hues, 11 chromas and 7 tones make 924 requests. The steps are whole numbers, which a
    // double holds exactly, so the end values 100 and 80 are included.
    for (double hue = 15; hue < 360; hue += 30) {
        for (double chroma = 0; chroma <= 100; chroma += 10) {
            for (double tone = 20; tone <= 80; tone += 10) {
                const QRgb rgb = rgbFromHct(hue, chroma, tone);
                const Hct got = hctFromRgb(rgb);
                // Holds the request, the resulting colour and what was measured from it, because
                // the grid has no row names to tell which combination failed.
                const QString at = QStringLiteral("h%1 c%2 t%3 → %4 (h%5 c%6 t%7)")
                                       .arg(hue).arg(chroma).arg(tone).arg(hex(rgb))
                                       .arg(got.hue, 0, 'f', 2).arg(got.chroma, 0, 'f', 2).arg(got.tone, 0, 'f', 2);
                QVERIFY2(std::fabs(got.tone - tone) < 0.5, qPrintable(at));
                // An upper bound only: many requests lie outside sRGB and come back with less
                // chroma. The margin of 2.5 is needed at the low end, where a request for 0 gives
                // a grey that still measures slightly above it.
                QVERIFY2(got.chroma < chroma + 2.5, qPrintable(at));
                // Near grey, rounding a channel by one step can swing the hue widely, so it is
                // compared only above a chroma of 10.
                if (got.chroma > 10.0)
                    QVERIFY2(hueDistance(got.hue, hue) < 4.0, qPrintable(at));
            }
        }
    }
}

// Blue's palette leaves the sRGB gamut below tone 40, which takes the bisection path.
void TestMaterialScheme::tonalPaletteOfBlue_data()
{
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("expected");
    // Blue's own tone is 32.303, so its pure form #0000ff isn't among these steps. At 100 and 0 no
    // chroma fits, and the colour ends in white and black.
    const QList<QPair<int, const char *>> tones{{100, "#ffffff"}, {95, "#f1efff"}, {90, "#e0e0ff"}, {80, "#bec2ff"},
                                               {70, "#9da3ff"},  {60, "#7c84ff"}, {50, "#5a64ff"}, {40, "#343dff"},
                                               {30, "#0000ef"},  {20, "#0001ac"}, {10, "#00006e"}, {0, "#000000"}};
    for (const auto &[tone, expected] : tones)
        QTest::addRow("tone %d", tone) << tone << QString::fromLatin1(expected);
}

void TestMaterialScheme::tonalPaletteOfBlue()
{
    QFETCH(int, tone);
    QFETCH(QString, expected);
    // The palette takes hue and chroma from the seed; the tone is given separately for each row.
    const Hct blue = hctFromRgb(0xff0000ff);
    QCOMPARE(hex(TonalPalette(blue.hue, blue.chroma).tone(tone)), expected);
}

void TestMaterialScheme::lightScheme_data()
{
    QTest::addColumn<uint>("seed");
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QString>("expected");
    // Adds one row per role, named for example "2980b9 outline", so that a failure names both seed
    // and role.
    auto rows = [](const char *label, uint seed, const QList<QPair<const char *, const char *>> &roles) {
        for (const auto &[role, expected] : roles)
            QTest::addRow("%s %s", label, role) << seed << QByteArray(role) << QString::fromLatin1(expected);
    };
    // Material's baseline purple.
    rows("6750a4", 0xff6750a4,
         {{"primary", "#6750a4"}, {"secondary", "#625b71"}, {"tertiary", "#7e5260"},
          {"surface", "#fffbff"}, {"onSurface", "#1c1b1e"}});
    // A seed more chromatic than 48, so the primary palette keeps its chroma.
    rows("fa2bec", 0xfffa2bec,
         {{"primary", "#ab00a2"}, {"onPrimary", "#ffffff"}, {"primaryContainer", "#ffd7f3"},
          {"onPrimaryContainer", "#390035"}, {"secondary", "#6e5868"}, {"onSecondary", "#ffffff"},
          {"secondaryContainer", "#f8daee"}, {"onSecondaryContainer", "#271624"}, {"tertiary", "#815343"},
          {"onTertiary", "#ffffff"}, {"tertiaryContainer", "#ffdbd0"}, {"onTertiaryContainer", "#321207"},
          {"error", "#ba1a1a"}, {"onError", "#ffffff"}, {"errorContainer", "#ffdad6"},
          {"onErrorContainer", "#410002"}, {"background", "#fffbff"}, {"onBackground", "#1f1a1d"},
          {"surface", "#fffbff"}, {"onSurface", "#1f1a1d"}, {"surfaceVariant", "#eedee7"},
          {"onSurfaceVariant", "#4e444b"}, {"outline", "#80747b"}, {"outlineVariant", "#d2c2cb"},
          {"shadow", "#000000"}, {"scrim", "#000000"}, {"inverseSurface", "#342f32"},
          {"inverseOnSurface", "#f8eef2"}, {"inversePrimary", "#ffabee"}});
    // Our brand blue (hue 245.5, chroma 46, tone 51): pinned once checked by eye and against
    // the tones each role asks for.
    rows("2980b9", 0xff2980b9,
         {{"primary", "#006497"}, {"onPrimary", "#ffffff"}, {"primaryContainer", "#cce5ff"},
          {"onPrimaryContainer", "#001e31"}, {"secondary", "#51606f"}, {"onSecondary", "#ffffff"},
          {"secondaryContainer", "#d4e4f6"}, {"onSecondaryContainer", "#0d1d2a"}, {"tertiary", "#66587b"},
          {"onTertiary", "#ffffff"}, {"tertiaryContainer", "#eddcff"}, {"onTertiaryContainer", "#221534"},
          {"error", "#ba1a1a"}, {"onError", "#ffffff"}, {"errorContainer", "#ffdad6"},
          {"onErrorContainer", "#410002"}, {"background", "#fcfcff"}, {"onBackground", "#1a1c1e"},
          {"surface", "#fcfcff"}, {"onSurface", "#1a1c1e"}, {"surfaceVariant", "#dee3eb"},
          {"onSurfaceVariant", "#42474e"}, {"outline", "#72787e"}, {"outlineVariant", "#c2c7ce"},
          {"shadow", "#000000"}, {"scrim", "#000000"}, {"inverseSurface", "#2f3133"},
          {"inverseOnSurface", "#f0f0f4"}, {"inversePrimary", "#92ccff"}});
}

void TestMaterialScheme::lightScheme()
{
    QFETCH(uint, seed);
    QFETCH(QByteArray, role);
    QFETCH(QString, expected);
    // The leading :: is needed because the fetched variable role hides the function of the same
    // name.
    const QColor got = ::role(MaterialScheme::light(seed), role.constData());
    // Must come before the comparison: an invalid QColor also has the name #000000, so a misspelt
    // "shadow" or "scrim" would otherwise pass.
    QVERIFY2(got.isValid(), "no such role");
    QCOMPARE(got.name(), expected);
}

void TestMaterialScheme::everyRoleIsSet()
{
    const MaterialScheme scheme = MaterialScheme::light(0xff2980b9);
    const QMetaObject &meta = MaterialScheme::staticMetaObject;
    // 29 is also the number of roles in the two full tables above. A new role needs this count
    // raised and a row in those tables, since the loop below checks that a colour is set, not
    // which one.
    QCOMPARE(meta.propertyCount(), 29);
    for (int i = 0; i < meta.propertyCount(); ++i) {
        const QColor color = meta.property(i).readOnGadget(&scheme).value<QColor>();
        // Opacity is checked here because the names compared in lightScheme leave alpha out.
        QVERIFY2(color.isValid() && color.alpha() == 255, meta.property(i).name());
    }
}

// QColor works without a QGuiApplication, so a core application is enough.
QTEST_GUILESS_MAIN(TestMaterialScheme)
#include "tst_material_scheme.moc"
