/*
 * Builds size policies, merges them for items placed across or along an axis, and divides a length
 * among a row of them. The makers normalise raw numbers. SizePolicyWithoutMargins and the two
 * combiners take finished policies. DistributeSpace copies its input into WorkItem records and
 * picks one of four cases from the summed minima, summed maxima and Preferred weights, then writes
 * one offset and size per item. No state is kept between calls.
 */
#include "UI/Layout/ZovSizePolicy.h"

#include <algorithm>

#include "Platform/Exception.h"

namespace vistel {

ZovSizePolicy MakeNullSizePolicy() noexcept
{
    return {0, 0, 0, ZovSizePolicyNull};
}

ZovSizePolicy MakeFixedSizePolicy(float size) noexcept
{
    // A negative size becomes 0, so -5 gives {0, 0, 0, Fixed}.
    const float s = std::max(0.0f, size);
    return {s, s, s, ZovSizePolicyFixed};
}

ZovSizePolicy MakeExpandingSizePolicy(float minSize, float maxSize) noexcept
{
    const float m = std::max(0.0f, minSize);
    // Any negative maximum becomes exactly -1; a bounded maximum below the minimum is raised to
    // it, so (10, 4) gives minimum 10, maximum 10.
    const float M = maxSize < 0 ? ZovSizeUnbounded : std::max(m, maxSize);
    return {m, M, 0, ZovSizePolicyExpanding};
}

ZovSizePolicy MakePreferredSizePolicy(float preferredSize, float minSize, float maxSize) noexcept
{
    const float m = std::max(0.0f, minSize);
    const float M = maxSize < 0 ? ZovSizeUnbounded : std::max(m, maxSize);
    float p;
    // The preferred size is pulled into [m, M], or only up to m when unbounded: (5, 10, 8) gives m
    // 10, M 10, p 10; (50, 0, 20) gives p 20.
    if (m > preferredSize)
        p = m;
    else if (M == ZovSizeUnbounded)
        p = preferredSize;
    else
        p = std::min(M, preferredSize);
    return {m, M, p, ZovSizePolicyPreferred};
}

ZovSizePolicy MakeHiddenSizePolicy() noexcept
{
    return {0, 0, 0, ZovSizePolicyFixed};
}

ZovSizePolicy SizePolicyWithoutMargins(const ZovSizePolicy& a, const ZovSizePolicy& b) noexcept
{
    // Example: a {min 10, max 50, preferred 30, Preferred} less b {4, 4, 4, Fixed} gives min 6,
    // preferred 26, max 46, Preferred; an unbounded b maximum takes nothing off a's maximum.
    ZovSizePolicy result;
    result.minSize = std::max(0.0f, a.minSize - b.minSize);
    result.preferredSize = std::max(result.minSize, a.preferredSize - b.preferredSize);
    if (a.maxSize == ZovSizeUnbounded) {
        result.maxSize = ZovSizeUnbounded;
    } else {
        const float bMax = b.maxSize == ZovSizeUnbounded ? 0.0f : b.maxSize;
        result.maxSize = std::max(result.preferredSize, a.maxSize - bMax);
    }
    // Non-Expanding results are judged afresh, so {10, 10, 10} less {4, 4, 4} stays Fixed at 6.
    if (a.policy == ZovSizePolicyExpanding)
        result.policy = ZovSizePolicyExpanding;
    else
        result.policy = result.minSize == result.maxSize ? ZovSizePolicyFixed : ZovSizePolicyPreferred;
    return result;
}

ZovSizePolicy CombineSizePoliciesAcross(std::span<const ZovSizePolicy> policies) noexcept
{
    // Empty input gives the default unbounded Preferred policy of size 0; one item comes back
    // unchanged, kind included, while two or more never come out Fixed.
    if (policies.empty())
        return MakePreferredSizePolicy(0, 0, -1);
    if (policies.size() == 1)
        return policies[0];
    ZovSizePolicy result;
    result.minSize = policies[0].minSize;
    result.preferredSize = policies[0].preferredSize;
    result.maxSize = policies[0].maxSize;
    // Items side by side must each fit, so each value is the largest; -1 would lose every max()
    // comparison, so unboundedness is tracked apart and any unbounded item makes the result
    // unbounded.
    bool unbounded = false;
    bool expanding = false;
    for (const ZovSizePolicy& p : policies) {
        result.minSize = std::max(result.minSize, p.minSize);
        result.preferredSize = std::max(result.preferredSize, p.preferredSize);
        result.maxSize = std::max(result.maxSize, p.maxSize);
        unbounded = unbounded || p.maxSize == ZovSizeUnbounded;
        expanding = expanding || p.policy == ZovSizePolicyExpanding;
    }
    if (unbounded)
        result.maxSize = ZovSizeUnbounded;
    else
        result.maxSize = std::max(result.maxSize, result.minSize);
    result.preferredSize = std::max(result.minSize, result.preferredSize);
    if (!unbounded)
        result.preferredSize = std::min(result.preferredSize, result.maxSize);
    result.policy = expanding ? ZovSizePolicyExpanding : ZovSizePolicyPreferred;
    return result;
}

ZovSizePolicy CombineSizePoliciesAlong(std::span<const ZovSizePolicy> policies) noexcept
{
    if (policies.empty())
        return MakePreferredSizePolicy(0, 0, -1);
    if (policies.size() == 1)
        return policies[0];
    // Minima and preferred sizes add up and the maximum stays unbounded: {min 10, preferred 15}
    // and {min 5, preferred 8} give min 15, preferred 23; a row of Fixed items comes out
    // Preferred.
    ZovSizePolicy result {0, ZovSizeUnbounded, 0, ZovSizePolicyPreferred};
    for (const ZovSizePolicy& p : policies) {
        result.minSize += p.minSize;
        result.preferredSize += p.preferredSize;
        if (p.policy == ZovSizePolicyExpanding)
            result.policy = ZovSizePolicyExpanding;
    }
    return result;
}

namespace {

// Weight is how far a Preferred item's preferred size lies above its minimum, 0 for other kinds;
// capped marks an item already held at its maximum.
struct WorkItem {
    float minSize;
    float maxSize;
    float preferredSize;
    std::int32_t policy;
    float weight;
    bool capped;

    bool bounded() const noexcept { return maxSize != ZovSizeUnbounded; }
    // Growth possible above the minimum; meaningful only when bounded.
    float room() const noexcept { return maxSize - minSize; }
};

// Means no maximum has been added yet, kept apart from -1, which means the sum is unbounded.
constexpr float SumMaxUnset = -2.0f;

} // namespace

void DistributeSpace(float space, std::span<const ZovSizePolicy> policies, std::span<ZovSpacePair> out)
{
    const std::size_t n = policies.size();
    ZOV_ASSERT(out.size() >= n, "Index out of range");
    if (n == 0)
        return;

    // Working copy. A kind that is not one of the three real kinds counts as the default
    // policy of a new item, so that every input still gets its pair.
    std::vector<WorkItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        ZovSizePolicy p = policies[i];
        if (p.policy != ZovSizePolicyFixed && p.policy != ZovSizePolicyPreferred
            && p.policy != ZovSizePolicyExpanding)
            p = MakePreferredSizePolicy(0, 0, -1);
        // Example: {min 10, max 50, preferred 30, Preferred} gets weight 20.
        items[i] = {p.minSize, p.maxSize, p.preferredSize, p.policy,
                    p.policy == ZovSizePolicyPreferred ? p.preferredSize - p.minSize : 0.0f, false};
    }

    float sumMin = 0;
    float sumMax = SumMaxUnset;
    float W = 0;
    int P = 0;
    int E = 0;
    for (const WorkItem& item : items) {
        sumMin += item.minSize;
        if (sumMax != ZovSizeUnbounded) {
            if (!item.bounded())
                sumMax = ZovSizeUnbounded;
            else
                sumMax = (sumMax == SumMaxUnset ? 0.0f : sumMax) + item.maxSize;
        }
        W += item.weight;
        if (item.policy == ZovSizePolicyPreferred)
            ++P;
        else if (item.policy == ZovSizePolicyExpanding)
            ++E;
    }

    // Too little space: every item at its minimum, neighbours overlapping evenly so that the
    // last one ends exactly at the end of the space.
    if (sumMin >= space) {
        // Here space is 0 or less; without this branch the overlap would be negative and would
        // spread empty items apart.
        if (sumMin == 0) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = {0, 0};
            return;
        }
        // Example: minima 30, 30, 40 in space 80 give overlap 10 and offsets 0, 20, 40, so the
        // last ends at 80; a single item sits at 0 at its minimum even past the end.
        const float overlap = n == 1 ? 0.0f : (sumMin - space) / static_cast<float>(n - 1);
        float offset = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = {offset, items[i].minSize};
            offset += items[i].minSize - overlap;
        }
        return;
    }

    // Everything bounded and room to spare: every item at its maximum, the surplus in equal
    // gaps between them.
    if (sumMax != ZovSizeUnbounded && space >= sumMax) {
        // Example: maxima 20 and 30 in space 70 give gap 20 and offsets 0 and 40; a single item
        // keeps its maximum at 0 and the surplus is unused.
        const float gap = n == 1 ? 0.0f : (space - sumMax) / static_cast<float>(n - 1);
        float offset = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = {offset, items[i].maxSize};
            offset += items[i].maxSize + gap;
        }
        return;
    }

    // R is positive, since the first case took sumMin >= space.
    float R = space - sumMin;
    // Needs every Preferred item to reach its preferred size and some Expanding item to take the
    // rest; otherwise the last case runs.
    if (W <= R && E > 0) {
        // Expanding items share what is left after every Preferred item got its preferred
        // size; those that reach their maximum are capped and the share is taken again.
        float X = R - W;
        float share = X / static_cast<float>(E);
        bool restart = true;
        while (restart && E > 0) {
            restart = false;
            for (WorkItem& item : items) {
                // Unbounded Expanding items are never capped, so they take whatever bounded ones
                // leave.
                if (item.policy != ZovSizePolicyExpanding || item.capped || !item.bounded())
                    continue;
                // Capping restarts the scan, since the larger share may now reach rooms already
                // passed. Example: space 100 with a Fixed 10, a Preferred {min 10, preferred 30},
                // an Expanding {0, max 20} and an unbounded Expanding: R 80, W 20, X 60, share 30;
                // the bounded one caps at 20, X becomes 40, sizes 10, 30, 20, 40.
                if (share >= item.room()) {
                    item.capped = true;
                    --E;
                    X -= item.room();
                    if (E == 0) {
                        share = 0;
                        break;
                    }
                    share = X / static_cast<float>(E);
                    restart = true;
                    break;
                }
            }
        }
        share = E > 0 ? X / static_cast<float>(E) : 0.0f;
        float offset = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const WorkItem& item = items[i];
            float size;
            if (item.policy == ZovSizePolicyFixed)
                size = item.minSize;
            else if (item.policy == ZovSizePolicyPreferred)
                size = item.preferredSize;
            else
                size = item.capped ? item.maxSize : item.minSize + share;
            out[i] = {offset, size};
            offset += size;
        }
        return;
    }

    // Preferred items share R: in proportion to their weights, or equally when no item has
    // any weight; those that reach their maximum are capped and the shares are taken again.
    // When capping takes the last weight away, the rest is shared equally; that mode gets its
    // own capping walk, or an item could be given more than its maximum.
    bool proportional = W != 0;
    for (;;) {
        auto share = [&](const WorkItem& item) {
            if (proportional)
                return W != 0 ? R / W * item.weight : 0.0f;
            return P > 0 ? R / static_cast<float>(P) : 0.0f;
        };
        bool restart = P > 0;
        while (restart) {
            restart = false;
            for (WorkItem& item : items) {
                if (item.policy != ZovSizePolicyPreferred || item.capped || !item.bounded())
                    continue;
                // Example: R 30 and weights 20 and 40 give shares 10 and 20; if the second has
                // room 15 it caps, R becomes 15, W 20, and the first gets all 15.
                if (share(item) >= item.room()) {
                    item.capped = true;
                    --P;
                    R -= item.room();
                    // Summed afresh rather than subtracted, so that W is exactly 0 once only
                    // weightless items are left.
                    W = 0;
                    for (const WorkItem& other : items)
                        if (other.policy == ZovSizePolicyPreferred && !other.capped)
                            W += other.weight;
                    restart = P > 0;
                    break;
                }
            }
        }
        // W only shrinks, so the mode can only switch from proportional to equal and the outer
        // loop runs at most twice.
        const bool proportionalAfter = W != 0;
        if (proportionalAfter == proportional || P == 0)
            break;
        proportional = proportionalAfter;
    }
    proportional = W != 0;
    const float ratio = proportional && P > 0 ? R / W : 0.0f;
    const float per = !proportional && P > 0 ? R / static_cast<float>(P) : 0.0f;
    float offset = 0;
    // Fixed and Expanding items keep their minima here. With no Expanding item and W below R,
    // Preferred items grow past their preferred sizes: R 90 with weights 20 and 40 adds 30 and 60;
    // with P 0, ratio and per stay 0.
    for (std::size_t i = 0; i < n; ++i) {
        const WorkItem& item = items[i];
        float size;
        if (item.policy == ZovSizePolicyPreferred)
            size = item.capped ? item.maxSize : item.minSize + (proportional ? ratio * item.weight : per);
        else
            size = item.minSize;
        out[i] = {offset, size};
        offset += size;
    }
}

std::vector<ZovSpacePair> DistributeSpace(float space, std::span<const ZovSizePolicy> policies)
{
    // One pair per policy meets the size the other overload asserts.
    std::vector<ZovSpacePair> out(policies.size());
    DistributeSpace(space, policies, out);
    return out;
}

std::string_view SizePolicyKindName(std::int32_t kind) noexcept
{
    switch (kind) {
    case ZovSizePolicyNull: return "NULL";
    case ZovSizePolicyFixed: return "Fixed";
    case ZovSizePolicyPreferred: return "Preferred";
    case ZovSizePolicyExpanding: return "Expanding";
    default: return "ERROR";
    }
}

} // namespace vistel
