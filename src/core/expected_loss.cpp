#include "core/expected_loss.h"

#include <algorithm>

namespace kv {

namespace {
constexpr double kWeightOfNewest = 0.3; // a single bad report is not yet a lossy path
constexpr double kLeaveBelow = 0.8;     // a step is left below 80 % of itself
} // namespace

int ExpectedLoss::report(int fractionLost)
{
    const double share = std::clamp(fractionLost, 0, 255) / 256.0;
    m_smoothed += (share - m_smoothed) * kWeightOfNewest;
    const double lost = m_smoothed * 100;
    int next = 0;
    for (int step : kSteps) {
        // The current step and those below it are kept down to kLeaveBelow of themselves.
        const double reach = step <= m_percent ? step * kLeaveBelow : step;
        if (lost >= reach)
            next = step;
    }
    m_percent = next;
    return m_percent;
}

} // namespace kv
