// CAM16 forwards (sRGB → hue, chroma) under fixed standard viewing conditions, and the way
// back: a Newton search on CAM16 lightness for the exact answer, and where that leaves the
// sRGB cube, a bisection along the cube's surface for the most chromatic colour instead.
#include "core/hct_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace kv {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// Linear sRGB (0..100) → CIE XYZ, and XYZ → CAM16's cone responses.
constexpr Mat3 kXyzFromLinrgb{{{0.41233895, 0.35762064, 0.18051042},
                               {0.2126, 0.7152, 0.0722},
                               {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 kConesFromXyz{{{0.401288, 0.650173, -0.051461},
                              {-0.250268, 1.204414, 0.045854},
                              {-0.002079, 0.048952, 0.953127}}};
constexpr Vec3 kWhiteD65{95.047, 100.0, 108.883};
// The Y row sums to 1, so linear white (100, 100, 100) has Y 100.
constexpr Vec3 kYFromLinrgb = kXyzFromLinrgb[1];

Vec3 multiply(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The right-hand matrix acts on a vector first, so the conversions in a nested product read from
// right to left.
Mat3 multiply(const Mat3 &a, const Mat3 &b)
{
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out[i][j] += a[i][k] * b[k][j];
    return out;
}

// Cofactors divided by the determinant. m must be invertible, since a zero determinant is not
// caught.
Mat3 inverse(const Mat3 &m)
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    return {{{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
             {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
             {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}}};
}

double sign(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

// std::fmod keeps the sign of its first operand, so -30 stays -30 and needs the added turn to
// become 330.
double sanitizeDegrees(double degrees)
{
    const double d = std::fmod(degrees, 360.0);
    return d < 0 ? d + 360.0 : d;
}

// The four added turns keep the operand of fmod positive for the hue differences passed in here,
// which stay within a turn and a half either way.
double sanitizeRadians(double angle) { return std::fmod(angle + 8 * kPi, 2 * kPi); }

// sRGB transfer curve. Linear values run 0..100, encoded ones 0..1.
double linearized(double encoded)
{
    return 100.0 * (encoded <= 0.040449936 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
}

double delinearized(double linear) // → 0..255, unrounded
{
    const double n = linear / 100.0;
    return 255.0 * (n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055);
}

// The clamp absorbs values slightly past the ends of the range, such as the 100.01 that
// exactSolution still accepts.
int channel(double linear) { return std::clamp(int(std::lround(delinearized(linear))), 0, 255); }

QRgb rgbFromLinrgb(const Vec3 &lin) { return qRgb(channel(lin[0]), channel(lin[1]), channel(lin[2])); }

// CIE L* ⇄ relative luminance Y (0..100).
constexpr double kEpsilon = 216.0 / 24389.0;
// kEpsilon * kKappa = 216 / 27 = 8, so the cubic and the linear branch of both conversions meet at
// L* 8 without a jump.
constexpr double kKappa = 24389.0 / 27.0;

// For L* 50, ft is 66 / 116 = 0.569 and its cube 0.184, which gives Y 18.4.
double yFromLstar(double lstar)
{
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    return 100.0 * (ft3 > kEpsilon ? ft3 : lstar / kKappa);
}

double lstarFromY(double y)
{
    const double t = y / 100.0;
    return t > kEpsilon ? 116.0 * std::cbrt(t) - 16.0 : kKappa * t;
}

double lerp(double from, double to, double amount) { return from + (to - from) * amount; }

// The standard frame: D65 white, adapting luminance of a 200 lux room, L* 50 background,
// average surround, illuminant not discounted.
struct ViewingConditions {
    // Set once by makeStandardConditions and read by both directions of the conversion, which must
    // use the same values to undo each other.
    double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, z = 0;
    Mat3 scaledFromLinrgb{}; // linear sRGB → cone responses, discounted and scaled by fl / 100
    Mat3 linrgbFromScaled{};
};

// The order matters: fl and d go into the cone scaling, n into z and nbb, and nbb into aw.
ViewingConditions makeStandardConditions()
{
    ViewingConditions v;
    // 200 / π * 0.184 gives about 11.7.
    const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
    const double f = 1.0; // average surround
    v.c = lerp(0.59, 0.69, (f - 0.9) * 10.0);
    v.nc = f;
    const Vec3 rgbW = multiply(kConesFromXyz, kWhiteD65);
    // The degree of adaptation to the white point, here about 0.85; the clamp keeps it a fraction.
    const double d = std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    v.fl = k4 * adaptingLuminance + 0.1 * (1.0 - k4) * (1.0 - k4) * std::cbrt(5.0 * adaptingLuminance);
    v.n = yFromLstar(50.0) / kWhiteD65[1];
    v.z = 1.48 + std::sqrt(v.n);
    v.nbb = v.ncb = 0.725 / std::pow(v.n, 0.2);

    Mat3 discount{};
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        // With d at 1 this would scale the white's cone response to 100, with d at 0 it would
        // leave it alone; the values between mix the two.
        const double rgbD = d * (100.0 / rgbW[i]) + 1.0 - d;
        discount[i][i] = v.fl * rgbD / 100.0;
        const double p = std::pow(v.fl * rgbD * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * p / (p + 27.13);
    }
    // The same weighted sum as p2 in hctFromRgb, taken for the white point, so that white comes
    // out at lightness 100.
    v.aw = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0 * v.nbb;
    // With the discount and fl / 100 folded into one matrix, adaptedCones needs a single
    // multiplication before the non-linear step, and the inverse matrix undoes all of it at once.
    v.scaledFromLinrgb = multiply(discount, multiply(kConesFromXyz, kXyzFromLinrgb));
    v.linrgbFromScaled = inverse(v.scaledFromLinrgb);
    return v;
}

const ViewingConditions &standardConditions()
{
    // Built on first use and shared by every later call; the language makes this initialisation
    // thread-safe.
    static const ViewingConditions conditions = makeStandardConditions();
    return conditions;
}

// The power is taken of the magnitude and the sign put back afterwards, because std::pow of a
// negative base with a fractional exponent is NaN.
double chromaticAdaptation(double component)
{
    const double af = std::pow(std::fabs(component), 0.42);
    return sign(component) * 400.0 * af / (af + 27.13);
}

double inverseChromaticAdaptation(double adapted)
{
    const double a = std::fabs(adapted);
    // Solves adapted = 400 * af / (af + 27.13) for af. Above 400 the quotient turns negative, and
    // std::max makes it 0 before the power is taken.
    return sign(adapted) * std::pow(std::max(0.0, 27.13 * a / (400.0 - a)), 1.0 / 0.42);
}

// Cone responses after discounting and the non-linear adaptation.
Vec3 adaptedCones(const Vec3 &linrgb)
{
    const Vec3 scaled = multiply(standardConditions().scaledFromLinrgb, linrgb);
    return {chromaticAdaptation(scaled[0]), chromaticAdaptation(scaled[1]), chromaticAdaptation(scaled[2])};
}

// CAM16's opponent axes: red–green and yellow–blue.
double redGreen(const Vec3 &cones) { return (11.0 * cones[0] - 12.0 * cones[1] + cones[2]) / 11.0; }
double yellowBlue(const Vec3 &cones) { return (cones[0] + cones[1] - 2.0 * cones[2]) / 9.0; }

// The result lies in [-π, π] while target hues run from 0 to 2π, so hues are compared through
// inCyclicOrder and not with a plain less-than.
double hueRadiansOf(const Vec3 &linrgb)
{
    const Vec3 cones = adaptedCones(linrgb);
    return std::atan2(yellowBlue(cones), redGreen(cones));
}

// True when, turning upwards from a, b is met before c. For 350°, 10° and 20° it compares 20 with
// 30 and holds, although the hues pass through zero. When a equals c it is false for every b.
bool inCyclicOrder(double a, double b, double c) { return sanitizeRadians(b - a) < sanitizeRadians(c - a); }

// Newton's method on CAM16 lightness J until the colour's Y matches the tone's; nothing when
// the colour falls outside the sRGB cube.
std::optional<QRgb> exactSolution(double hueRadians, double chroma, double y)
{
    const ViewingConditions &v = standardConditions();
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // A starting guess close enough for a few rounds: Y 18.4 starts at a J of about 47.
    double j = std::sqrt(y) * 11.0;
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // The zero test avoids dividing by the root of a zero lightness.
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(jNormalized);
        // Undoes the alpha formula of hctFromRgb: the inverse factor first, then the inverse of
        // the power 0.9.
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double p2 = v.aw * std::pow(jNormalized, 1.0 / v.c / v.z) / v.nbb;
        // The distance from the neutral axis that yields this t; multiplied by the hue's cosine
        // and sine it gives the two opponent values, so the hue stays fixed while J changes.
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        // Solves p2, redGreen and yellowBlue for the three cone responses. With a and b at 0 all
        // three equal 460 / 1403 * p2.
        const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                           (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                           (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        const Vec3 linrgb = multiply(v.linrgbFromScaled,
                                     Vec3{inverseChromaticAdaptation(adapted[0]), inverseChromaticAdaptation(adapted[1]),
                                          inverseChromaticAdaptation(adapted[2])});
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return std::nullopt;
        const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        // Also keeps the Newton step below from dividing by zero.
        if (fnj <= 0)
            return std::nullopt;
        // The fifth round ends the search whatever error is left, so the return after the loop is
        // not reached. The upper bound is tested only here, because an earlier round may overshoot
        // and still come back.
        if (round == 4 || std::fabs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return std::nullopt;
            return rgbFromLinrgb(linrgb);
        }
        // With fnj 25, y 20 and j 50 the step is 5 * 50 / 50 = 5, so J drops to 45.
        j -= (fnj - y) * j / (2.0 * fnj); // Y grows roughly like J², so dY/dJ ≈ 2Y/J
    }
    return std::nullopt;
}

// The colours of one Y form a polygon inside the sRGB cube whose corners lie on the cube's
// twelve edges; this is the corner on edge n, if the plane meets that edge.
std::optional<Vec3> cornerOnEdge(double y, int n)
{
    // Edges 0 to 3 leave red free, 4 to 7 green and 8 to 11 blue; first and second run through the
    // four combinations of 0 and 100 for the two fixed channels.
    const double first = n % 4 <= 1 ? 0.0 : 100.0;
    const double second = n % 2 == 0 ? 0.0 : 100.0;
    Vec3 p{};
    int free = 0;
    if (n < 4) {
        p = {0.0, first, second};
        free = 0;
    } else if (n < 8) {
        p = {second, 0.0, first};
        free = 1;
    } else {
        p = {first, second, 0.0};
        free = 2;
    }
    double rest = y;
    for (int i = 0; i < 3; ++i)
        if (i != free)
            rest -= p[i] * kYFromLinrgb[i];
    // For y 20 on edge 6, blue is 100 and red 0: 20 - 7.22 leaves 12.78, and divided by 0.7152
    // that sets green to about 17.9. A result outside 0 to 100 means the plane misses this edge.
    p[free] = rest / kYFromLinrgb[free];
    if (p[free] < 0.0 || p[free] > 100.0)
        return std::nullopt;
    return p;
}

// The two neighbouring corners of that polygon whose hues enclose the target hue.
std::pair<Vec3, Vec3> sideAround(double y, double targetHue)
{
    // These placeholders survive only when no edge is met, which cannot happen for a y between 0
    // and 100.
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const std::optional<Vec3> mid = cornerOnEdge(y, n);
        if (!mid)
            continue;
        const double midHue = hueRadiansOf(*mid);
        if (!initialized) {
            left = right = *mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // While left and right are still the same corner, inCyclicOrder is false for every hue, so
        // uncut lets the second distinct step split the full circle. From then on only corners
        // inside the current arc can narrow it.
        if (uncut || inCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = *mid;
                rightHue = midHue;
            } else {
                left = *mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// The planes, per channel, halfway between two neighbouring 8-bit values: bisecting on them
// stops as soon as both ends would round to the same colour.
double criticalPlane(int i) { return linearized((i + 0.5) / 255.0); }

// source and target must differ on axis, or the division has a zero divisor; mostChromatic skips
// such axes.
Vec3 pointOnPlane(const Vec3 &source, double coordinate, const Vec3 &target, int axis)
{
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

// The most chromatic colour of this Y and hue: it lies on the cube's surface, on the side
// found above; bisect along it by hue.
Vec3 mostChromatic(double y, double targetHue)
{
    auto [left, right] = sideAround(y, targetHue);
    double leftHue = hueRadiansOf(left);
    // Each axis goes on from the ends the previous one left, so the segment keeps shrinking around
    // the target hue.
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane = 0;
        int rPlane = 0;
        // Rounding outwards puts both ends on or beyond the segment. Encoded values 10.2 and 14.9
        // give planes 9 and 15, which stand for 9.5 and 15.5.
        if (left[axis] < right[axis]) {
            lPlane = int(std::floor(delinearized(left[axis]) - 0.5));
            rPlane = int(std::ceil(delinearized(right[axis]) - 0.5));
        } else {
            lPlane = int(std::ceil(delinearized(left[axis]) - 0.5));
            rPlane = int(std::floor(delinearized(right[axis]) - 0.5));
        }
        // The indices run from -1 to 255, at most 256 apart, and eight halvings bring that down to
        // 1.
        for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = pointOnPlane(left, criticalPlane(mPlane), right, axis);
            const double midHue = hueRadiansOf(mid);
            // The half that holds the target hue is kept. Only the left hue needs tracking, as the
            // target already lies between the two ends.
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

} // namespace

Hct hctFromRgb(QRgb rgb)
{
    const ViewingConditions &v = standardConditions();
    const Vec3 lin{linearized(qRed(rgb) / 255.0), linearized(qGreen(rgb) / 255.0), linearized(qBlue(rgb) / 255.0)};
    const Vec3 cones = adaptedCones(lin);
    const double a = redGreen(cones);
    const double b = yellowBlue(cones);
    const double u = (20.0 * cones[0] + 20.0 * cones[1] + 21.0 * cones[2]) / 20.0;
    const double p2 = (40.0 * cones[0] + 20.0 * cones[1] + cones[2]) / 20.0;

    Hct hct;
    hct.hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double j = 100.0 * std::pow(p2 * v.nbb / v.aw, v.c * v.z);
    // eHue, p1 and the exponents mirror exactSolution; a change on one side needs its counterpart
    // on the other.
    const double eHue = 0.25 * (std::cos(hct.hue * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    hct.chroma = alpha * std::sqrt(j / 100.0);
    // Tone comes from Y and not from j, which is why the way back has to search for the J that
    // fits a given tone.
    hct.tone = lstarFromY(kYFromLinrgb[0] * lin[0] + kYFromLinrgb[1] * lin[1] + kYFromLinrgb[2] * lin[2]);
    return hct;
}

QRgb rgbFromHct(double hue, double chroma, double tone)
{
    // Without chroma, or at the ends of the tone range, only a grey is possible. Leaving here also
    // keeps a zero Y out of the Newton search, and channel clamps tones beyond the range to black
    // or white.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) {
        const int grey = channel(yFromLstar(tone));
        return qRgb(grey, grey, grey);
    }
    const double hueRadians = sanitizeDegrees(hue) / 180.0 * kPi;
    const double y = yFromLstar(tone);
    if (const std::optional<QRgb> exact = exactSolution(hueRadians, chroma, y))
        return *exact;
    return rgbFromLinrgb(mostChromatic(y, hueRadians));
}

} // namespace kv
