/*
 * Assigns callouts to rectangles in two lanes, greedily and without moving earlier ones. place()
 * builds a candidate from the button's centre, tests it against the labels already in that lane,
 * and tries up to four candidates before it drops the callout. The result depends on the order of
 * the list, as an early label takes room from later ones.
 */
#include "chrome/views/WelcomeGuideLayout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace WelcomeGuideLayout {

namespace {

QRectF widened(const QRectF &rect)
{
    return rect.adjusted(-margin, 0, margin, 0);
}

bool overlapsAny(const QRectF &candidate, const QList<QRectF> &lane)
{
    return std::any_of(lane.begin(), lane.end(),
                       [&candidate](const QRectF &placed) { return widened(placed).intersects(candidate); });
}

} // namespace

QList<Placement> place(const QList<Callout> &callouts, double stripWidth)
{
    QList<QRectF> lanes[2];
    const double laneY[2] = {firstLaneY, secondLaneY};
    QList<Placement> placements;
    for (int index = 0; index < callouts.size(); ++index) {
        const Callout &callout = callouts.at(index);
        const double width = callout.labelWidth;
        const double preferred
            = std::min(std::max(callout.centre - width / 2, margin), std::max(stripWidth - width - margin, margin));
        const auto accepts = [&](const QRectF &candidate, const QList<QRectF> &lane) {
            return candidate.right() <= stripWidth - margin
                && std::abs(candidate.center().x() - callout.centre) <= maximumOffset && !overlapsAny(candidate, lane);
        };
        std::optional<std::pair<int, QRectF>> chosen;
        // Attempts 0 and 1 try the preferred place in each lane, 2 and 3 add the shift. In a strip
        // of 300, centre 100 and width 80 takes 60 to 140 in the first lane; centre 130, width 60
        // takes 100 to 160 in the second; centre 150, width 40 wants 130 to 170, clashes in both
        // and moves to 148 to 188 in the first, 18 off its centre.
        for (int attempt = 0; attempt < 4 && !chosen; ++attempt) {
            const int lane = attempt % 2;
            QRectF candidate(preferred, laneY[lane], width, labelHeight);
            if (attempt >= 2) {
                for (const QRectF &placed : std::as_const(lanes[lane])) {
                    if (widened(placed).intersects(candidate))
                        candidate.moveLeft(placed.right() + margin);
                }
            }
            // Tested after the shift too, which may have gone too far right or too far from the
            // button.
            if (accepts(candidate, lanes[lane]))
                chosen = std::pair(lane, candidate);
        }
        if (!chosen)
            continue;
        lanes[chosen->first].append(chosen->second);
        placements.append({index, chosen->second});
    }
    return placements;
}

} // namespace WelcomeGuideLayout
