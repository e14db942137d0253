#include "calibrate/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "transform/keystream/run_time_constants.h"

namespace {

constexpr int64_t ENDLESS = INT64_MAX / 4;
constexpr int64_t MODULUS_MAX = INT32_MAX;
// A run reaching this S may overflow the transform's 32-bit sums.
constexpr int64_t OVERFLOW_REACH = int64_t{1} << 31;
// Moduli up to this are tried one by one, a few operations each for all but the fitting ones.
constexpr int64_t SMALL_MODULUS_MAX = 1 << 20;
// Above it, a branch with no more moduli than this is tried one by one.
constexpr int64_t BRANCH_ENUMERATE_MAX = 256;
constexpr int64_t SEEDS_PER_MODULUS_MAX = 64;
// Moduli of a branch scanned for a member that reproduces the samples.
constexpr int64_t BRANCH_SCANNED_MAX = int64_t{1} << 16;
// Moduli tried one by one where no wrap can be placed: their count times their seeds per low
// byte.
constexpr int64_t ENUMERATE_WORK_MAX = int64_t{1} << 22;
constexpr size_t POINTS_KEPT_MAX = 1 << 16;
constexpr size_t CANDIDATES_LISTED_MAX = 16;
constexpr size_t REPRESENTATIVES_TRIED_MAX = 48;

// One known point of z(S): one value, or two where the byte was kept.
struct Observation {
    int64_t s;
    uint8_t z[2];
    uint8_t count;
};

bool Allows(const Observation& o, int64_t z) {
    return o.z[0] == z || (o.count == 2 && o.z[1] == z);
}

int64_t ZAt(int64_t modulus, int64_t rest, int64_t s) {
    const int64_t d = s - rest;
    const int64_t wraps = d >= modulus ? d / modulus : 0;
    return (rest + modulus * wraps) & 255;
}

// A wrong seed is usually wrong over whole stretches of S between two wraps: a spread of points
// first finds most of them in a few steps, then every point is checked.
bool Fits(const std::vector<Observation>& obs, int64_t modulus, int64_t rest) {
    const size_t stride = obs.size() / 64 + 1;
    for (size_t n = stride / 2; n < obs.size(); n += stride) {
        if (!Allows(obs[n], ZAt(modulus, rest, obs[n].s))) return false;
    }
    for (const Observation& o : obs) {
        if (!Allows(o, ZAt(modulus, rest, o.s))) return false;
    }
    return true;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) {
    return -FloorDiv(-a, b);
}

// The values z may take at a run of points: those every point allows (none, one or two).
struct Common {
    bool any = true;  // no point yet: every value
    uint8_t z[2] = {0, 0};
    uint8_t count = 0;

    // Narrows to the values `o` allows too; false when none is left.
    bool Narrow(const Observation& o) {
        if (any) {
            any = false;
            z[0] = o.z[0];
            z[1] = o.z[1];
            count = o.count;
            return true;
        }
        uint8_t kept = 0;
        for (uint8_t n = 0; n < count; ++n) {
            if (Allows(o, z[n])) z[kept++] = z[n];
        }
        count = kept;
        return count > 0;
    }
};

// The fewest stretches of constant z that cover points in order of S. z changes only where
// the remainder wraps, and R + j*M <= S holds for at most (S + 1) / M wraps j >= 1, so a sample
// reaching S with this many stretches rules out every modulus above (S + 1) / (stretches - 1).
struct Stretches {
    Common current;
    int64_t count = 0;

    void Add(const Observation& o) {
        if (count == 0 || !current.Narrow(o)) {
            current = Common{};
            current.Narrow(o);
            ++count;
        }
    }
    int64_t ModulusMost(int64_t reach) const {
        return count <= 1 ? MODULUS_MAX : (reach + 1) / (count - 1);
    }
};

// The key as the host uses it: its first 1024 bytes, up to a zero byte.
std::string CutKey(const std::string& key) {
    const std::string cut = key.substr(0, 1024);
    return cut.substr(0, std::strlen(cut.c_str()));
}

// The samples as points of z(S), sorted by S, equal S merged.
//
// A run of L bytes sums (i - L) with the remainder in 32 bits: the sum reaches below -2^31 only
// after a wrap at an S of 2^31 or more, and only for moduli above 2^31 + 1 - L. There z is no
// longer a function of S alone, so those moduli (`modulusTop` on up) are examined apart: before
// their first wrap, at S >= M - 1 > modulusTop - 1, z is R mod 256 at every point of every
// sample, and each sample allows them no more wraps than it spans multiples of M.
struct Observed {
    std::vector<Observation> obs;  // empty when `conflict`
    int64_t modulusTop;            // moduli up to this never overflow in these samples
    bool conflict;                 // no z(S) gives every sample: no modulus up to `modulusTop`
    int64_t modulusMost;           // no modulus up to `modulusTop` above this fits
    // Moduli above `modulusTop` that the samples do not rule out: R = one of these mod 256.
    Common band;
    std::string problem;
};

Observed Observe(const std::string& rawKey, const std::vector<CalibrationSample>& samples) {
    Observed out;
    out.modulusTop = MODULUS_MAX;
    out.conflict = false;
    out.modulusMost = MODULUS_MAX;
    out.band.any = false;
    const std::string key = CutKey(rawKey);
    if (key.size() < 3) {
        out.problem =
            "the key has fewer than 3 characters: such a key leaves data unchanged, so its "
            "samples show nothing";
        return out;
    }
    if (samples.empty()) {
        out.problem = "no sample given for this key";
        return out;
    }
    for (const CalibrationSample& sample : samples) {
        const auto length = static_cast<int64_t>(sample.plain.size());
        if (length <= CALIBRATION_SAMPLE_MAX && length * (length + 1) / 2 >= OVERFLOW_REACH)
            out.modulusTop = std::min(out.modulusTop, OVERFLOW_REACH + 1 - length);
    }
    Common band;
    bool bandOpen = out.modulusTop < MODULUS_MAX;
    const size_t keyCycle = key.size() + 1;
    for (size_t n = 0; n < samples.size(); ++n) {
        const CalibrationSample& sample = samples[n];
        const std::string which = "sample " + std::to_string(n + 1);
        if (sample.plain.size() != sample.encrypted.size()) {
            out.problem = which + ": the clear text holds " + std::to_string(sample.plain.size()) +
                          " bytes and the encrypted value " +
                          std::to_string(sample.encrypted.size()) +
                          "; the transform keeps the length, so they are not the same value";
            return out;
        }
        if (sample.plain.empty()) {
            out.problem = which + " is empty";
            return out;
        }
        if (static_cast<int64_t>(sample.plain.size()) > CALIBRATION_SAMPLE_MAX) {
            out.problem = which + " is longer than " + std::to_string(CALIBRATION_SAMPLE_MAX) +
                          " bytes; use a shorter part of a value (a whole value, not a piece)";
            return out;
        }
        const auto length = static_cast<int64_t>(sample.plain.size());
        Stretches own;
        for (int64_t i = 0; i < length; ++i) {
            const auto p = static_cast<unsigned char>(sample.plain[static_cast<size_t>(i)]);
            const auto c = static_cast<unsigned char>(sample.encrypted[static_cast<size_t>(i)]);
            const auto k = static_cast<unsigned char>(key[static_cast<size_t>(i) % keyCycle]);
            if (c == 0 && p != 0) {
                out.problem = which + ": the encrypted value holds a zero byte at offset " +
                              std::to_string(i) +
                              " where the clear text does not; the transform never writes one";
                return out;
            }
            const int64_t s = (i + 1) * length - i * (i + 1) / 2;
            Observation o{};
            o.s = s;
            if (c != p) {
                o.z[0] = static_cast<uint8_t>((((c ^ p ^ k) - 1) + s) & 255);
                o.count = 1;
            } else {
                // Either the keystream byte equalled the key byte, or the result would have
                // been zero and the byte was kept.
                o.z[0] = static_cast<uint8_t>(((k - 1) + s) & 255);
                o.z[1] = static_cast<uint8_t>((((p ^ k) - 1) + s) & 255);
                o.count = o.z[0] == o.z[1] ? 1 : 2;
            }
            own.Add(o);
            if (bandOpen && s < out.modulusTop) bandOpen = band.Narrow(o);
            out.obs.push_back(o);
        }
        const int64_t reach = length * (length + 1) / 2;
        if (bandOpen && own.ModulusMost(reach) <= out.modulusTop) bandOpen = false;
    }
    if (bandOpen) out.band = band;
    std::sort(out.obs.begin(), out.obs.end(),
              [](const Observation& x, const Observation& y) { return x.s < y.s; });
    std::vector<Observation> merged;
    Stretches all;
    for (const Observation& o : out.obs) {
        if (merged.empty() || merged.back().s != o.s) {
            if (!merged.empty()) all.Add(merged.back());
            merged.push_back(o);
            continue;
        }
        Observation& m = merged.back();
        Observation both{};
        both.s = o.s;
        for (int a = 0; a < m.count; ++a) {
            if (Allows(o, m.z[a]) && both.count < 2) both.z[both.count++] = m.z[a];
        }
        if (both.count == 0) {
            out.obs.clear();
            if (out.modulusTop < MODULUS_MAX) {
                // Moduli near 2^31 give samples of different lengths different z at one S.
                out.conflict = true;
                return out;
            }
            out.problem =
                "the samples contradict each other: no keystream gives all of them under this "
                "key (is each encrypted value the same value as its clear text?)";
            return out;
        }
        m = both;
    }
    all.Add(merged.back());
    out.modulusMost = all.ModulusMost(merged.back().s);
    out.obs = std::move(merged);
    return out;
}

enum OptionKind { OPTION_POINT, OPTION_ZERO, OPTION_RANGE };

// One way the samples can have come about: an exact (M, R); every multiple of 256 with
// R = a (mod 256); or a branch of moduli M = b (mod 256) in [low, high] whose wraps are
// pinned up to S = `agreedUpTo`.
struct Option {
    OptionKind kind;
    int64_t modulus;  // POINT; ZERO and RANGE: the smallest possible
    int64_t rest;     // POINT
    int64_t a;
    int64_t b;
    int64_t high;        // RANGE: largest modulus
    int64_t firstWrap;   // RANGE: least possible first wrap point R + M
    int64_t agreedUpTo;  // RANGE: all members give the same z for S up to this
    int32_t branch;      // POINT: the RANGE it was drawn from, -1 if none
};

Option Point(int64_t modulus, int64_t rest, int32_t branch = -1) {
    Option o{};
    o.kind = OPTION_POINT;
    o.modulus = modulus;
    o.rest = rest;
    o.a = rest & 255;
    o.b = modulus & 255;
    o.branch = branch;
    return o;
}

// Runs start at S = 1, where R = -1 has already wrapped under a modulus of 1 or 2: from there
// on it gives z as R = M - 1 does.
Option AsFromOne(Option o) {
    if (o.kind == OPTION_POINT && o.rest == -1 && o.modulus <= 2) {
        o.rest = o.modulus - 1;
        o.a = o.rest;
    }
    return o;
}

// The least S at which `rep` and some member of `other` may give different z.
int64_t FirstDifference(const Option& repGiven, const Option& otherGiven, int32_t otherIndex) {
    const Option rep = AsFromOne(repGiven);
    const Option other = AsFromOne(otherGiven);
    // A modulus of 1 wraps at every S: z(S) = S mod 256. No other modulus wraps at both S = 1
    // and S = 2 by 1, so from z(1) = 1 on they part at S = 2.
    const bool repOne = rep.modulus == 1;
    const bool otherOne = other.kind == OPTION_POINT && other.modulus == 1;
    if (repOne && otherOne) return ENDLESS;
    if (repOne || otherOne) return (repOne ? other.a : rep.a) == 1 ? 2 : 1;
    if (rep.a != other.a) return 0;
    const int64_t repWrap = rep.rest + rep.modulus;
    switch (other.kind) {
        case OPTION_POINT: {
            if (other.modulus == rep.modulus && other.rest == rep.rest) return ENDLESS;
            if (rep.b == 0 && other.b == 0) return ENDLESS;
            const int64_t otherWrap = other.rest + other.modulus;
            if (repWrap == otherWrap && rep.b == other.b) {
                return std::min(repWrap + rep.modulus, otherWrap + other.modulus);
            }
            return std::min(rep.b == 0 ? ENDLESS : repWrap, other.b == 0 ? ENDLESS : otherWrap);
        }
        case OPTION_ZERO:
            return rep.b == 0 ? ENDLESS : repWrap;
        case OPTION_RANGE:
            if (rep.branch == otherIndex) return other.agreedUpTo + 1;
            return std::min(rep.b == 0 ? ENDLESS : repWrap, other.firstWrap);
    }
    return 0;
}

struct Search {
    const std::vector<Observation>* obs;
    std::vector<Option> options;
    size_t points = 0;
    bool pointsOverflow = false;
    bool unresolved = false;  // some moduli above the tried ones could not be examined
    int64_t unresolvedLow = 0;

    void AddPoint(int64_t modulus, int64_t rest, int32_t branch = -1) {
        if (points >= POINTS_KEPT_MAX) {
            pointsOverflow = true;
            return;
        }
        options.push_back(Point(modulus, rest, branch));
        ++points;
    }
};

// Every R for one modulus, from one point where the remainder has surely wrapped: there z
// gives (S - R) mod M up to multiples of 256.
// Seeds above `restMost` are left out (they wrap beyond the samples; see NoWrapOption).
void SearchModulus(Search* search, int64_t modulus, int64_t restMost) {
    const std::vector<Observation>& obs = *search->obs;
    if (modulus == 1) {
        if (Fits(obs, 1, 0)) search->AddPoint(1, 0);
        return;
    }
    if (modulus % 256 == 0) {
        // z is R mod 256 at every point, whatever the multiple: one member stands for all.
        for (int32_t v = 0; v < obs.front().count; ++v) {
            if (Fits(obs, modulus, obs.front().z[v])) search->AddPoint(modulus, obs.front().z[v]);
        }
        return;
    }
    auto anchor = std::lower_bound(obs.begin(), obs.end(), modulus,
                                   [](const Observation& o, int64_t s) { return o.s < s; });
    for (auto it = anchor; it != obs.end() && it - anchor < 64; ++it) {
        if (it->count == 1) {
            anchor = it;
            break;
        }
    }
    if (anchor == obs.end()) {
        // No wrap can show: z is R mod 256 throughout, except for R = -1 at S = M - 1.
        const int64_t a = obs.front().z[0];
        for (int32_t v = 0; v < obs.front().count; ++v) {
            const int64_t zv = obs.front().z[v];
            for (int64_t rest = zv; rest < modulus; rest += 256) {
                if (Fits(obs, modulus, rest)) search->AddPoint(modulus, rest);
                if (search->pointsOverflow) return;
            }
            if (zv == 255 && Fits(obs, modulus, -1)) search->AddPoint(modulus, -1);
        }
        (void)a;
        return;
    }
    // Each later point past the first wrap shows whether (S - R) mod M wrapped once more
    // between the two points, which splits the u = (S_anchor - R) mod M still possible at one
    // threshold: the u left stay a few intervals, and most moduli drop out at the first point.
    struct Span {
        int64_t low;
        int64_t high;
    };
    const int64_t anchorS = anchor->s;
    constexpr int32_t SPANS_MAX = 64;
    for (int32_t v = 0; v < anchor->count; ++v) {
        const int64_t c = (anchorS - anchor->z[v]) & 255;
        Span spans[SPANS_MAX];
        int32_t spanCount = 0;
        if (restMost >= modulus - 1) {
            spans[spanCount++] = {0, modulus - 1};
        } else {
            // u = (S_anchor - R) mod M falls as R rises, wrapping once at R = sigma.
            const int64_t sigma = anchorS % modulus;
            if (restMost >= 0) {
                spans[spanCount++] = {sigma - std::min(sigma, restMost), sigma};
                if (restMost > sigma)
                    spans[spanCount++] = {sigma - restMost + modulus, modulus - 1};
            }
            const int64_t minusOne = (sigma + 1) % modulus;  // R = -1
            spans[spanCount++] = {minusOne, minusOne};
        }
        // Below S = M - 1 no R >= 0 has wrapped, so the first point gives R mod 256; R is
        // sigma - u for u <= sigma and sigma - u + M above, so each side passes or fails whole.
        if (obs.front().s < modulus - 1) {
            const int64_t sigma = anchorS % modulus;
            const Observation& head = obs.front();
            const bool lowSide = Allows(head, (sigma - c) & 255);
            const bool highSide = Allows(head, (sigma - c + modulus) & 255);
            Span split[SPANS_MAX];
            int32_t splitCount = 0;
            // u = sigma + 1 stands for R = -1 as well as R = M - 1: it is checked whole.
            const int64_t minusOne = (sigma + 1) % modulus;
            bool keepMinusOne = false;
            for (int32_t n = 0; n < spanCount && splitCount + 3 <= SPANS_MAX; ++n) {
                const Span& span = spans[n];
                if (span.low <= minusOne && minusOne <= span.high) keepMinusOne = true;
                if (lowSide && span.low <= std::min(span.high, sigma))
                    split[splitCount++] = {span.low, std::min(span.high, sigma)};
                if (highSide && std::max(span.low, sigma + 1) <= span.high)
                    split[splitCount++] = {std::max(span.low, sigma + 1), span.high};
            }
            if (keepMinusOne && splitCount < SPANS_MAX) split[splitCount++] = {minusOne, minusOne};
            spanCount = splitCount;
            std::copy(split, split + splitCount, spans);
        }
        int32_t used = 0;
        // The last point first: it bounds every wrap that the samples could show. A point that
        // shows two values splits the spans where it allows only one of the two.
        auto last = obs.end() - 1;
        for (auto next = anchor + 1; used < 48 && spanCount > 0;) {
            std::vector<Observation>::const_iterator it;
            if (used == 0 && last > anchor) {
                it = last;
            } else {
                while (next != obs.end() && next == last) ++next;
                if (next == obs.end()) break;
                it = next++;
            }
            ++used;
            const int64_t shift = (it->s - anchorS) % modulus;
            const int64_t same = (it->s - shift - c) & 255;  // u + shift < M
            const int64_t wrapped = (same + modulus) & 255;  // u + shift >= M
            const bool keepLow = Allows(*it, same);
            const bool keepHigh = Allows(*it, wrapped);
            if (keepLow && keepHigh) continue;
            const int64_t edge = modulus - shift;  // first u that wraps
            int32_t kept = 0;
            for (int32_t n = 0; n < spanCount; ++n) {
                const Span part = keepLow ? Span{spans[n].low, std::min(spans[n].high, edge - 1)}
                                          : Span{std::max(spans[n].low, edge), spans[n].high};
                if ((keepLow || keepHigh) && part.low <= part.high) spans[kept++] = part;
            }
            spanCount = kept;
        }
        for (int32_t n = 0; n < spanCount; ++n) {
            const Span& span = spans[n];
            const int64_t from = span.low + ((c - span.low) & 255);
            for (int64_t u = from; u <= span.high; u += 256) {
                const int64_t rest = (anchorS - u) % modulus;
                if (rest <= restMost && Fits(obs, modulus, rest)) search->AddPoint(modulus, rest);
                if (rest == modulus - 1 && Fits(obs, modulus, -1)) search->AddPoint(modulus, -1);
                if (search->pointsOverflow) return;
            }
        }
    }
}

// A run of wraps j = first..last that all fall in (low, high].
struct WrapGroup {
    int64_t low;
    int64_t high;
    int64_t first;
    int64_t last;
};

int64_t Gcd(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Moduli above `lowModulus` whose residue mod 256 is b != 0: every wrap moves z by b, so with
// few wraps between neighbouring points the count of wraps at each point follows, and the
// points where it changes bound each wrap R + j*M.
void SearchBranch(Search* search, const std::vector<Observation>& singles, int64_t b,
                  int64_t wrapsFirst, int64_t lowModulus, int64_t topModulus) {
    const int64_t a = (singles.front().z[0] - b * wrapsFirst) & 255;
    const int64_t g = Gcd(b, 256);
    const int64_t period = 256 / g;
    // b/g is odd, so its inverse mod `period` exists.
    int64_t inverse = 1;
    for (int64_t x = 1; x < period; x += 2) {
        if (((b / g) * x) % period == 1) {
            inverse = x;
            break;
        }
    }
    std::vector<WrapGroup> groups;
    if (wrapsFirst > 0) groups.push_back({-ENDLESS, singles.front().s, 1, wrapsFirst});
    int64_t wraps = wrapsFirst;
    for (size_t q = 1; q < singles.size(); ++q) {
        const Observation& before = singles[q - 1];
        const Observation& at = singles[q];
        const int64_t delta = (at.z[0] - before.z[0]) & 255;
        if (delta % g != 0) return;
        const int64_t most = (at.s - before.s) / lowModulus + 1;
        const int64_t n = ((delta / g) * inverse) % period;
        if (n > most) return;
        if (n + period <= most) {
            // Too many wraps may lie between these points to count them.
            search->unresolved = true;
            search->unresolvedLow = lowModulus;
            return;
        }
        if (n > 0) groups.push_back({before.s, at.s, wraps + 1, wraps + n});
        wraps += n;
    }
    const std::vector<Observation>& obs = *search->obs;
    auto pointsAfter = [&](int64_t s) {
        return std::upper_bound(obs.begin(), obs.end(), s,
                                [](int64_t x, const Observation& o) { return x < o.s; });
    };
    if (groups.empty()) {
        // No wrap shows where z shows alone. The no-wrap option holds the members that do not
        // wrap at all; a member may still wrap among the points after the last of those.
        bool wrapAfter = false;
        for (auto it = pointsAfter(singles.back().s); it != obs.end(); ++it)
            wrapAfter = wrapAfter || Allows(*it, (a + b) & 255);
        if (!wrapAfter) return;
    }
    groups.push_back({singles.back().s, ENDLESS, wraps + 1, wraps + 1});
    // The points that show two values narrow a lone wrap further: where only the value before
    // it fits, the wrap comes later; where only the value after it, it has come.
    for (WrapGroup& w : groups) {
        if (w.first != w.last) continue;
        const int64_t before = (a + b * (w.first - 1)) & 255;
        const int64_t after = (a + b * w.first) & 255;
        for (auto it = pointsAfter(w.low); it != obs.end() && it->s < w.high; ++it) {
            if (it->count == 1) continue;
            const bool early = Allows(*it, before);
            const bool late = Allows(*it, after);
            if (!early && !late) return;
            if (early && !late) w.low = it->s;
            if (late && !early) w.high = it->s;
        }
    }

    // Bounds on M: each wrap alone (R in -1..M-1), and pairs of wraps.
    int64_t low = lowModulus;
    int64_t high = topModulus;
    auto pairBounds = [&](const WrapGroup& x, const WrapGroup& y) {
        // j in x, j' in y, j' > j: (j' - j) M in (y.low - x.high, y.high - x.low).
        if (y.low > -ENDLESS && x.high < ENDLESS) {
            const int64_t gap = y.first - x.last;
            if (gap > 0) low = std::max(low, FloorDiv(y.low - x.high, gap) + 1);
        }
        if (y.high < ENDLESS && x.low > -ENDLESS) {
            const int64_t gap = y.last - x.first;
            if (gap > 0) high = std::min(high, CeilDiv(y.high - x.low, gap) - 1);
        }
    };
    for (size_t n = 0; n < groups.size(); ++n) {
        const WrapGroup& w = groups[n];
        if (w.low > -ENDLESS) low = std::max(low, CeilDiv(w.low + 2, w.first + 1));
        if (w.high < ENDLESS) high = std::min(high, FloorDiv(w.high + 1, w.last));
        if (w.last > w.first && w.high < ENDLESS && w.low > -ENDLESS) {
            high = std::min(high, CeilDiv(w.high - w.low, w.last - w.first) - 1);
        }
        if (n > 0) {
            pairBounds(groups[n - 1], w);
            pairBounds(groups.front(), w);
        }
        if (n + 1 < groups.size()) pairBounds(w, groups.back());
    }
    const int64_t first = low + ((b - low) & 255);
    if (first > high) return;
    const int64_t count = (high - first) / 256 + 1;

    // The seeds that one modulus allows, R = a (mod 256).
    auto seeds = [&](int64_t modulus, int64_t* from, int64_t* to) {
        int64_t rlo = -1;
        int64_t rhi = modulus - 1;
        for (const WrapGroup& w : groups) {
            if (w.low > -ENDLESS) rlo = std::max(rlo, w.low - w.first * modulus + 1);
            if (w.high < ENDLESS) rhi = std::min(rhi, w.high - w.last * modulus);
        }
        *from = rlo + ((a - rlo) & 255);
        *to = rhi;
    };

    Option range{};
    range.kind = OPTION_RANGE;
    range.modulus = first;
    range.high = first + (count - 1) * 256;
    range.a = a;
    range.b = b;
    // The first wrap R + M comes after the last point before it, and no sooner than the least
    // R + M with R = a mod 256 (or -1) below M.
    const int64_t leastWrap =
        a == 255 ? first - 1 : (first > a ? first : first + ((a - first) / 256 + 1) * 256) + a;
    range.firstWrap =
        std::max(groups.front().first == 1 ? groups.front().low + 1 : -ENDLESS, leastWrap);
    range.agreedUpTo = -1;
    for (const WrapGroup& w : groups) {
        if (!(w.first == w.last && w.high - w.low == 1)) {
            range.agreedUpTo = w.low == -ENDLESS ? -1 : w.low;
            break;
        }
    }
    if (count <= BRANCH_ENUMERATE_MAX) {
        bool tooMany = false;
        std::vector<std::pair<int64_t, int64_t>> found;
        for (int64_t modulus = first; modulus <= high; modulus += 256) {
            int64_t from = 0;
            int64_t to = 0;
            seeds(modulus, &from, &to);
            if (from <= to && (to - from) / 256 + 1 > SEEDS_PER_MODULUS_MAX) {
                tooMany = true;
                break;
            }
            for (int64_t rest = from; rest <= to; rest += 256) {
                if (Fits(*search->obs, modulus, rest)) found.emplace_back(modulus, rest);
            }
        }
        if (!tooMany) {
            for (const auto& [modulus, rest] : found) search->AddPoint(modulus, rest);
            return;
        }
    }
    // Too many members to list: keep the branch, with one member that reproduces the samples.
    const auto index = static_cast<int32_t>(search->options.size());
    search->options.push_back(range);
    // Most moduli of a branch leave no seed between the wraps' bounds; those that do fit every
    // point that shows z alone.
    for (int64_t modulus = first, tries = 0, fitted = 0;
         modulus <= high && tries < BRANCH_SCANNED_MAX && fitted < 16; modulus += 256, ++tries) {
        int64_t from = 0;
        int64_t to = 0;
        seeds(modulus, &from, &to);
        if (from <= to) ++fitted;
        for (int64_t rest = from, n = 0; rest <= to && n < 4; rest += 256, ++n) {
            if (Fits(*search->obs, modulus, rest)) {
                search->options.push_back(Point(modulus, rest, index));
                return;
            }
        }
    }
}

void SearchLarge(Search* search, int64_t lowModulus, int64_t topModulus) {
    std::vector<Observation> singles;
    for (const Observation& o : *search->obs) {
        if (o.count == 1) singles.push_back(o);
    }
    if (singles.empty()) {
        // No point shows z alone, so no wrap can be placed: a short run of moduli is tried one
        // by one, a longer one is left open.
        const int64_t reach = search->obs->back().s;
        if ((topModulus - lowModulus + 1) * (topModulus / 128 + 1) <= ENUMERATE_WORK_MAX) {
            for (int64_t modulus = lowModulus; modulus <= topModulus; ++modulus) {
                if (modulus % 256 != 0) SearchModulus(search, modulus, reach - modulus);
            }
            return;
        }
        search->unresolved = true;
        search->unresolvedLow = lowModulus;
        return;
    }
    // b = 0: no wrap shows; z is R mod 256 everywhere.
    bool constant = true;
    for (const Observation& o : *search->obs)
        constant = constant && Allows(o, singles.front().z[0]);
    const int64_t zeroModulus = (lowModulus + 255) / 256 * 256;
    if (constant && zeroModulus <= topModulus) {
        Option zero{};
        zero.kind = OPTION_ZERO;
        zero.modulus = zeroModulus;
        zero.a = singles.front().z[0];
        zero.b = 0;
        search->options.push_back(zero);
    }
    const int64_t wrapsFirstMost = (singles.front().s + 1) / lowModulus;
    for (int64_t b = 1; b < 256; ++b) {
        for (int64_t wrapsFirst = 0; wrapsFirst <= wrapsFirstMost; ++wrapsFirst) {
            SearchBranch(search, singles, b, wrapsFirst, lowModulus, topModulus);
        }
    }
}

// Every (M, R) whose first wrap lies beyond the samples' largest S gives z = R mod 256 at all
// of them: one option for all, agreeing up to that S. The per-modulus search leaves them out.
void AddNoWrapOption(Search* search, int64_t reach, int64_t topModulus) {
    const std::vector<Observation>& obs = *search->obs;
    for (int32_t v = 0; v < obs.front().count; ++v) {
        const int64_t a = obs.front().z[v];
        bool constant = true;
        for (const Observation& o : obs) constant = constant && Allows(o, a);
        if (!constant) continue;
        // The least M with some R = a (mod 256) in [reach + 1 - M, M - 1].
        for (int64_t modulus = std::max<int64_t>(1, (reach + 2) / 2);
             modulus <= topModulus && modulus <= (reach + 2) / 2 + 512; ++modulus) {
            const int64_t from = std::max<int64_t>(reach + 1 - modulus, 0);
            int64_t rest = from + ((a - from) & 255);
            // R = -1 (a seed quotient of 0) wraps first at M - 1.
            if (a == 255 && modulus >= reach + 2) rest = -1;
            if (rest > modulus - 1) continue;
            Option range{};
            range.kind = OPTION_RANGE;
            range.modulus = modulus;
            range.high = topModulus;
            range.a = a;
            range.b = -1;
            // The first wrap R + M, with M > R >= a (R = -1 aside), lies beyond the samples and
            // beyond 2a.
            range.firstWrap = std::max(reach + 1, a == 255 ? reach + 1 : 2 * a + 1);
            range.agreedUpTo = range.firstWrap - 1;
            const auto index = static_cast<int32_t>(search->options.size());
            search->options.push_back(range);
            search->options.push_back(Point(modulus, rest, index));
            break;
        }
    }
}

// Whether (modulus, rest) gives every sample's encrypted bytes from its clear text.
bool Reproduces(const std::string& key, const std::vector<CalibrationSample>& samples,
                int64_t modulus, int64_t rest) {
    for (const CalibrationSample& sample : samples) {
        std::string data = sample.plain;
        ApplySeededKeystream(reinterpret_cast<unsigned char*>(data.data()), key.c_str(),
                             static_cast<int32_t>(data.size()), static_cast<int32_t>(modulus),
                             static_cast<int32_t>(rest));
        if (data != sample.encrypted) return false;
    }
    return true;
}

// Picks the member whose bytes stay certain longest, and says how far that is. Moduli above
// `bandFrom` that could not be examined wrap first at S >= bandFrom, R = band.z[] mod 256.
void ChooseProfile(const Search& search, const Common& band, int64_t bandFrom,
                   const std::string& key, const std::vector<CalibrationSample>& samples,
                   KeyProfile* profile) {
    profile->found = false;
    std::vector<size_t> tried;
    for (size_t n = 0; n < search.options.size() && tried.size() < REPRESENTATIVES_TRIED_MAX; ++n) {
        if (search.options[n].kind == OPTION_POINT) tried.push_back(n);
    }
    // Branches and the multiples of 256 each bring a member of their own.
    for (size_t n = 0; n < search.options.size(); ++n) {
        const Option& o = search.options[n];
        if (o.kind == OPTION_POINT && o.branch >= 0 &&
            std::find(tried.begin(), tried.end(), n) == tried.end())
            tried.push_back(n);
    }
    std::vector<Option> reps;
    for (size_t n : tried) reps.push_back(search.options[n]);
    // The largest modulus that may wrap: values longer than its overflow length are not
    // modelled by z(S).
    int64_t wrapsMost = 0;
    for (const Option& o : search.options) {
        if (o.kind == OPTION_POINT && o.b != 0) wrapsMost = std::max(wrapsMost, o.modulus);
        if (o.kind == OPTION_RANGE) wrapsMost = std::max(wrapsMost, o.high);
        if (o.kind == OPTION_ZERO) reps.push_back(Point(o.modulus, o.a));
    }
    std::vector<bool> rejected(reps.size(), false);
    for (;;) {
        int64_t best = -ENDLESS;
        size_t chosen = reps.size();
        for (size_t r = 0; r < reps.size(); ++r) {
            if (rejected[r]) continue;
            const Option rep = AsFromOne(reps[r]);
            int64_t agreed = ENDLESS;
            for (size_t n = 0; n < search.options.size() && agreed > best; ++n) {
                agreed = std::min(agreed,
                                  FirstDifference(rep, search.options[n], static_cast<int32_t>(n)));
            }
            for (uint8_t v = 0; v < band.count; ++v) {
                const int64_t repWrap = rep.b == 0 ? ENDLESS : rep.rest + rep.modulus;
                agreed = std::min(agreed, rep.a != band.z[v] ? 0 : std::min(bandFrom, repWrap));
            }
            if (search.pointsOverflow || search.unresolved) agreed = 0;
            if (agreed > best) {
                best = agreed;
                chosen = r;
            }
        }
        if (chosen == reps.size()) return;
        const Option& rep = reps[chosen];
        if (!Reproduces(key, samples, rep.modulus, rep.rest)) {
            rejected[chosen] = true;
            continue;
        }
        profile->found = true;
        profile->modulus = static_cast<int32_t>(rep.modulus);
        profile->seed = static_cast<int32_t>(rep.rest + 1);
        profile->certainLength = best >= ENDLESS ? -1 : LengthCoveredBy(best - 1);
        const int64_t modelled = LengthCoveredBy(OVERFLOW_REACH - 1);
        if (profile->certainLength > modelled) {
            profile->certainLength = std::max(
                modelled, std::min(profile->certainLength, OVERFLOW_REACH + 1 - wrapsMost));
        }
        return;
    }
}

// `searchedTo`: moduli above it were ruled out up to `examinedUpTo`; above that they were not
// examined.
void Summarise(const Search& search, int64_t searchedTo, int64_t examinedUpTo,
               KeyCalibration* result) {
    result->examinedUpTo = examinedUpTo;
    result->candidatesIncludeMultiplesOf256 = false;
    std::vector<int32_t> moduli;
    bool multiples = false;
    bool ranges = false;
    int64_t low = MODULUS_MAX;
    int64_t high = 0;
    for (const Option& o : search.options) {
        low = std::min(low, o.modulus);
        high = std::max(high, o.kind == OPTION_RANGE  ? o.high
                              : o.kind == OPTION_ZERO ? examinedUpTo
                                                      : o.modulus);
        if (o.kind == OPTION_RANGE) ranges = true;
        if (o.kind == OPTION_ZERO || (o.kind == OPTION_POINT && o.b == 0)) {
            multiples = true;
        } else if (o.kind == OPTION_POINT && o.branch < 0) {
            moduli.push_back(static_cast<int32_t>(o.modulus));
        }
    }
    if (search.unresolved) {
        low = std::min(low, search.unresolvedLow);
        high = searchedTo;
    }
    // Moduli after the point where the list was cut were not tried.
    if (search.pointsOverflow) high = searchedTo;
    std::sort(moduli.begin(), moduli.end());
    moduli.erase(std::unique(moduli.begin(), moduli.end()), moduli.end());
    result->low = low - 1;
    result->high = high;
    if (search.options.empty() && !search.unresolved && examinedUpTo < MODULUS_MAX) {
        // None of the examined moduli fits; those above them were not examined.
        result->finding = MODULUS_ABOVE;
        result->low = examinedUpTo;
        result->high = MODULUS_MAX;
        return;
    }
    if (search.options.empty() && !search.unresolved) {
        result->finding = MODULUS_INCONSISTENT;
        result->problem =
            "no constants reproduce these samples under this key: check the key, and that each "
            "encrypted value is the same value as its clear text";
        return;
    }
    const size_t distinct = moduli.size() + (multiples ? 1 : 0);
    result->orAbove = 0;
    // Bytes that never change by a wrap fit every multiple of 256, and every modulus too large
    // to wrap within the samples.
    bool onlyNoWrap =
        ranges && multiples && moduli.empty() && !search.unresolved && !search.pointsOverflow;
    int64_t noWrapLow = MODULUS_MAX;
    for (const Option& o : search.options) {
        if (o.kind == OPTION_RANGE && o.b != -1) onlyNoWrap = false;
        if (o.kind == OPTION_RANGE && o.b == -1) noWrapLow = std::min(noWrapLow, o.modulus);
        if (o.kind == OPTION_POINT && o.branch >= 0 && o.b != 0 &&
            search.options[static_cast<size_t>(o.branch)].b != -1)
            onlyNoWrap = false;
    }
    if (onlyNoWrap) {
        result->finding = MODULUS_MULTIPLE_OF_256;
        int64_t m = MODULUS_MAX;
        for (const Option& o : search.options) {
            if (o.kind == OPTION_ZERO || (o.kind == OPTION_POINT && o.b == 0))
                m = std::min(m, o.modulus);
        }
        result->modulus = static_cast<int32_t>(m);
        result->orAbove = noWrapLow - 1;
        return;
    }
    if (search.unresolved || search.pointsOverflow || ranges || distinct > CANDIDATES_LISTED_MAX) {
        result->finding = result->low >= 1 ? MODULUS_ABOVE : MODULUS_UNKNOWN;
        return;
    }
    if (distinct == 1 && multiples) {
        result->finding = MODULUS_MULTIPLE_OF_256;
        int64_t m = MODULUS_MAX;
        for (const Option& o : search.options) m = std::min(m, o.modulus);
        result->modulus = static_cast<int32_t>(m);
        return;
    }
    if (distinct == 1 && examinedUpTo == MODULUS_MAX) {
        result->finding = MODULUS_EXACT;
        result->modulus = moduli.front();
        return;
    }
    result->finding = MODULUS_CANDIDATES;
    result->candidates = moduli;
    if (multiples) {
        int64_t m = MODULUS_MAX;
        for (const Option& o : search.options) {
            if (o.kind == OPTION_ZERO || (o.kind == OPTION_POINT && o.b == 0))
                m = std::min(m, o.modulus);
        }
        result->candidates.push_back(static_cast<int32_t>(m));
        std::sort(result->candidates.begin(), result->candidates.end());
        result->candidatesIncludeMultiplesOf256 = true;
    }
}

KeyCalibration Unusable(const std::string& problem) {
    KeyCalibration result{};
    result.finding = MODULUS_UNKNOWN;
    result.problem = problem;
    result.examinedUpTo = MODULUS_MAX;
    result.profile.found = false;
    return result;
}

// Intersects what each key says of the one modulus they share. Sound because each key's
// finding holds the true modulus.
KeyCalibration Combine(const std::vector<KeyCalibration>& keys) {
    KeyCalibration joint = keys.front();
    for (size_t n = 1; n < keys.size(); ++n) {
        const KeyCalibration& k = keys[n];
        if (k.finding == MODULUS_INCONSISTENT || joint.finding == MODULUS_INCONSISTENT) {
            joint.finding = MODULUS_INCONSISTENT;
            continue;
        }
        // Rank: the more precise finding leads; the other only filters it.
        auto rank = [](const KeyCalibration& c) {
            switch (c.finding) {
                case MODULUS_EXACT:
                    return 0;
                case MODULUS_MULTIPLE_OF_256:
                    return 1;
                case MODULUS_CANDIDATES:
                    return 2;
                default:
                    return 3;
            }
        };
        const KeyCalibration& lead = rank(k) < rank(joint) ? k : joint;
        const KeyCalibration& other = rank(k) < rank(joint) ? joint : k;
        KeyCalibration merged = lead;
        merged.examinedUpTo = std::min(lead.examinedUpTo, other.examinedUpTo);
        auto allowed = [&](int64_t m) {
            if (m > other.examinedUpTo) return true;
            switch (other.finding) {
                case MODULUS_EXACT:
                    return m == other.modulus;
                case MODULUS_MULTIPLE_OF_256:
                    return m % 256 == 0 || (other.orAbove > 0 && m > other.orAbove);
                case MODULUS_CANDIDATES:
                    for (int32_t c : other.candidates) {
                        if (c == m) return true;
                    }
                    return other.candidatesIncludeMultiplesOf256 && m % 256 == 0;
                default:
                    return m > other.low && m <= other.high;
            }
        };
        if (lead.finding == MODULUS_EXACT) {
            if (!allowed(lead.modulus)) merged.finding = MODULUS_INCONSISTENT;
        } else if (lead.finding == MODULUS_CANDIDATES) {
            merged.candidates.clear();
            for (int32_t c : lead.candidates) {
                if (allowed(c) || (lead.candidatesIncludeMultiplesOf256 && c % 256 == 0 &&
                                   other.finding != MODULUS_EXACT))
                    merged.candidates.push_back(c);
            }
            if (merged.candidates.empty()) merged.finding = MODULUS_INCONSISTENT;
            if (merged.candidates.size() == 1 && merged.examinedUpTo == INT32_MAX &&
                !(lead.candidatesIncludeMultiplesOf256 && merged.candidates[0] % 256 == 0)) {
                merged.finding = MODULUS_EXACT;
                merged.modulus = merged.candidates[0];
            }
        } else if (lead.finding != MODULUS_MULTIPLE_OF_256) {
            merged.low = std::max(lead.low, other.low);
            merged.high = std::min(lead.high, other.high);
            if (merged.low >= merged.high) merged.finding = MODULUS_INCONSISTENT;
        }
        joint = merged;
    }
    return joint;
}

}  // namespace

int64_t LengthCoveredBy(int64_t limit) {
    if (limit < 1) return 0;
    auto n = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(limit) + 1.0) - 1.0) / 2.0);
    while (n > 0 && n * (n + 1) / 2 > limit) --n;
    while ((n + 1) * (n + 2) / 2 <= limit) ++n;
    return std::min<int64_t>(n, INT32_MAX);
}

KeyCalibration CalibrateKey(const std::string& key, const std::vector<CalibrationSample>& samples) {
    const Observed observed = Observe(key, samples);
    if (!observed.problem.empty()) return Unusable(observed.problem);
    Search search;
    search.obs = &observed.obs;
    const int64_t top = observed.modulusTop;
    const int64_t limit = std::min(top, observed.modulusMost);
    if (!observed.conflict) {
        const int64_t reach = observed.obs.back().s;
        const int64_t smallTop = std::min({SMALL_MODULUS_MAX, reach, limit});
        for (int64_t modulus = 1; modulus <= smallTop && !search.pointsOverflow; ++modulus) {
            if (modulus % 256 != 0) SearchModulus(&search, modulus, reach - modulus);
        }
        // Every multiple of 256 gives the same bytes for the same R mod 256.
        if (smallTop >= 256) SearchModulus(&search, 256, ENDLESS);
        AddNoWrapOption(&search, reach, limit);
        if (smallTop < limit) SearchLarge(&search, smallTop + 1, limit);
    }
    KeyCalibration result{};
    Summarise(search, limit, observed.band.count > 0 ? top : MODULUS_MAX, &result);
    if (result.finding != MODULUS_INCONSISTENT)
        ChooseProfile(search, observed.band, top, CutKey(key), samples, &result.profile);
    return result;
}

KeyCalibration CalibrateKeyWithModulus(const std::string& key,
                                       const std::vector<CalibrationSample>& samples,
                                       int32_t modulus) {
    const Observed observed = Observe(key, samples);
    if (!observed.problem.empty()) return Unusable(observed.problem);
    // Under a modulus that overflows in these samples z is no function of S: the key's own
    // findings stand.
    if (modulus > observed.modulusTop) return CalibrateKey(key, samples);
    Search search;
    search.obs = &observed.obs;
    if (!observed.conflict) SearchModulus(&search, modulus, ENDLESS);
    KeyCalibration result{};
    Summarise(search, modulus, MODULUS_MAX, &result);
    if (result.finding == MODULUS_INCONSISTENT) return result;
    result.finding = MODULUS_EXACT;
    result.modulus = modulus;
    result.candidates.clear();
    ChooseProfile(search, Common{false}, MODULUS_MAX, CutKey(key), samples, &result.profile);
    // Seeds beyond the ones kept differ from them only after their first wrap, at S >= M - 1.
    if (search.pointsOverflow && result.profile.found) {
        result.profile.certainLength = LengthCoveredBy(int64_t{modulus} - 2);
    }
    return result;
}

std::vector<int32_t> SeedRestsFitting(const std::string& key,
                                      const std::vector<CalibrationSample>& samples,
                                      int32_t modulus, bool* complete) {
    std::vector<int32_t> rests;
    *complete = false;
    const Observed observed = Observe(key, samples);
    if (!observed.problem.empty() || modulus > observed.modulusTop) return rests;
    Search search;
    search.obs = &observed.obs;
    if (!observed.conflict) SearchModulus(&search, modulus, ENDLESS);
    for (const Option& o : search.options) {
        if (o.kind == OPTION_POINT) rests.push_back(static_cast<int32_t>(o.rest));
    }
    std::sort(rests.begin(), rests.end());
    rests.erase(std::unique(rests.begin(), rests.end()), rests.end());
    *complete = !search.pointsOverflow;
    return rests;
}

JointCalibration CalibrateKeys(const std::vector<std::string>& keys,
                               const std::vector<std::vector<CalibrationSample>>& samples) {
    JointCalibration joint;
    for (size_t n = 0; n < keys.size(); ++n)
        joint.keys.push_back(CalibrateKey(keys[n], samples[n]));
    joint.modulus = Combine(joint.keys);
    // With the modulus settled by some key, every key's seed is found under it. "A multiple
    // of 256, or above N" does not settle it.
    const KeyCalibration& m = joint.modulus;
    const bool settled =
        m.finding == MODULUS_EXACT ||
        (m.finding == MODULUS_MULTIPLE_OF_256 && m.orAbove == 0 && m.examinedUpTo == MODULUS_MAX);
    if (keys.size() > 1 && settled) {
        for (size_t n = 0; n < keys.size(); ++n) {
            joint.keys[n] = CalibrateKeyWithModulus(keys[n], samples[n], m.modulus);
        }
    }
    return joint;
}
