#include "calibrate/constants_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t DIVISOR_MAX = INT32_MAX;
// Listing stops after this many boxes or this many steps: beyond them the fitting constants
// are too scattered to say anything of other keys.
constexpr size_t BOXES_MAX = 256;
constexpr int64_t STEPS_MAX = int64_t{1} << 23;

// What of a seed quotient q the bytes depend on: (q - 1) rem M, or its low byte when M is a
// multiple of 256 (then every multiple gives the same bytes).
int64_t SeedEffect(int64_t modulus, int64_t q) {
    if (modulus % 256 == 0) return (q - 1) & 255;
    return (q - 1) % modulus;
}

// The doubling of the weight up to the floor, as a 32-bit pattern.
int32_t Doubled(int32_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w) << 1);
}

bool DoublesToZero(int32_t raw) {
    if (raw == 0) return true;
    if (raw > 0) return false;
    const uint32_t magnitude = 0u - static_cast<uint32_t>(raw);
    return (magnitude & (magnitude - 1)) == 0;
}

int32_t WeightAt(int32_t raw, int64_t floor) {
    int32_t w = raw;
    while (w < floor) w = Doubled(w);
    return w;
}

// Floors at which a key's doubled weight changes: one above each value it passes through.
void AddFloorBreaks(int32_t raw, std::vector<int64_t>* breaks) {
    int32_t w = raw;
    for (int n = 0; n < 33; ++n) {
        if (w >= 1 && w < WEIGHT_FLOOR_MAX) breaks->push_back(int64_t{w} + 1);
        if (w >= WEIGHT_FLOOR_MAX) break;
        w = Doubled(w);
    }
}

struct Box {
    int64_t floorLow;
    int64_t floorHigh;
    int64_t divisorLow;
    int64_t divisorHigh;
};

struct Target {
    int64_t weight;                       // at the current floor interval
    const std::vector<int64_t>* effects;  // what SeedEffect may give: those fitting the samples
};

struct Lister {
    int64_t modulus;
    std::vector<Target> targets;  // smallest weight first: its quotients split the divisors least
    std::vector<Box>* boxes;
    int64_t floorLow;
    int64_t floorHigh;
    int64_t steps = 0;
    bool cut = false;

    // Divisors in [low, high] giving targets[n..] their effects.
    void Walk(size_t n, int64_t low, int64_t high) {
        if (cut) return;
        if (n == targets.size()) {
            if (boxes->size() >= BOXES_MAX) {
                cut = true;
                return;
            }
            boxes->push_back(Box{floorLow, floorHigh, low, high});
            return;
        }
        if (modulus == 1) {
            Walk(targets.size(), low, high);
            return;
        }
        const int64_t w = targets[n].weight;
        // q runs down from w / low to w / high as the divisor rises; the quotients with a
        // wanted effect recur every `period`, except q = 0, which stands alone unless the
        // modulus is a multiple of 256 or 1.
        const int64_t qHigh = w / low;
        const int64_t qLow = w / high;
        const int64_t period = modulus % 256 == 0 ? 256 : modulus;
        for (const int64_t want : *targets[n].effects) {
            if (cut) return;
            int64_t q = qLow;
            if (q == 0) {
                if (SeedEffect(modulus, 0) == want) Visit(n, w, 0, low, high);
                q = 1;
            }
            if (want < 0 && modulus != 1) continue;  // only q = 0 gives -1
            if (q > qHigh) continue;
            int64_t step = (want - SeedEffect(modulus, q)) % period;
            if (step < 0) step += period;
            for (q += step; q <= qHigh && !cut; q += period) Visit(n, w, q, low, high);
        }
    }

    // The smallest divisors one by one: there the quotients are large and a walk over them
    // would visit a quotient per divisor anyway. Then the walk from above them.
    void List() {
        if (modulus == 1) {
            Walk(targets.size(), 1, DIVISOR_MAX);
            return;
        }
        const Target& first = targets.front();
        const int64_t period = modulus % 256 == 0 ? 256 : modulus;
        const double spread = static_cast<double>(first.weight) *
                              static_cast<double>(first.effects->size()) /
                              static_cast<double>(period);
        const int64_t direct =
            std::clamp<int64_t>(static_cast<int64_t>(std::sqrt(spread)), 1, DIVISOR_MAX);
        int64_t runFrom = 0;
        for (int64_t d = 1; d <= direct && !cut; ++d) {
            if (++steps > STEPS_MAX) {
                cut = true;
                return;
            }
            bool fits = true;
            for (size_t n = 0; n < targets.size() && fits; ++n) {
                const std::vector<int64_t>& e = *targets[n].effects;
                fits = std::find(e.begin(), e.end(), SeedEffect(modulus, targets[n].weight / d)) !=
                       e.end();
            }
            if (fits && runFrom == 0) runFrom = d;
            if ((!fits || d == direct) && runFrom != 0) {
                Walk(targets.size(), runFrom, fits ? d : d - 1);
                runFrom = 0;
            }
        }
        if (direct < DIVISOR_MAX) Walk(0, direct + 1, DIVISOR_MAX);
    }

    void Visit(size_t n, int64_t w, int64_t q, int64_t low, int64_t high) {
        if (++steps > STEPS_MAX) {
            cut = true;
            return;
        }
        // Divisors giving quotient q: (w / (q + 1), w / q].
        const int64_t from = std::max(low, w / (q + 1) + 1);
        const int64_t to = q == 0 ? high : std::min(high, w / q);
        if (from <= to) Walk(n + 1, from, to);
    }
};

std::string CutKey(const std::string& key) {
    std::string cut = key.substr(0, 1024);
    return cut.substr(0, std::strlen(cut.c_str()));
}

void SummariseCertain(int64_t modulus, const std::vector<Box>& boxes, ConstantsFit* fit) {
    fit->certainWeightCount = 0;
    for (int32_t raw = KEY_WEIGHT_MIN; raw <= KEY_WEIGHT_MAX; ++raw) {
        bool certain = !DoublesToZero(raw) && !boxes.empty();
        bool first = true;
        int64_t effect = 0;
        for (size_t b = 0; b < boxes.size() && certain; ++b) {
            const Box& box = boxes[b];
            // Every weight the key may have over the floors of the box, then every quotient
            // over its divisors.
            int32_t w = WeightAt(raw, box.floorLow);
            const int32_t last = WeightAt(raw, box.floorHigh);
            for (;;) {
                const int64_t qHigh = w / box.divisorLow;
                const int64_t qLow = w / box.divisorHigh;
                if (qHigh != qLow && modulus != 1) {
                    certain = false;
                    break;
                }
                const int64_t e = SeedEffect(modulus, qLow);
                if (!first && e != effect) {
                    certain = false;
                    break;
                }
                first = false;
                effect = e;
                if (w == last) break;
                w = Doubled(w);
            }
        }
        if (!certain) continue;
        ++fit->certainWeightCount;
        if (!fit->certainWeights.empty() && fit->certainWeights.back().high == raw - 1) {
            fit->certainWeights.back().high = raw;
        } else {
            fit->certainWeights.push_back(WeightRange{raw, raw});
        }
    }
}

}  // namespace

int32_t RawKeyWeight(const std::string& key) {
    const std::string cut = CutKey(key);
    int32_t w = 1;
    for (size_t i = 0; i < cut.size(); ++i)
        w += static_cast<int32_t>(i) + static_cast<signed char>(cut[i]);
    return w;
}

bool ModulusSettled(const KeyCalibration& modulus) {
    return modulus.finding == MODULUS_EXACT ||
           (modulus.finding == MODULUS_MULTIPLE_OF_256 && modulus.orAbove == 0 &&
            modulus.examinedUpTo == INT32_MAX);
}

ConstantsFit FitConstants(const std::vector<std::string>& keys,
                          const std::vector<std::vector<CalibrationSample>>& samples,
                          const JointCalibration& joint) {
    ConstantsFit fit{};
    fit.found = false;
    fit.settled = false;
    if (!ModulusSettled(joint.modulus)) {
        fit.problem = "the modulus is not settled, so no constants file can be given";
        return fit;
    }
    const int64_t modulus = joint.modulus.modulus;
    // Per fitted key, every seed effect that reproduces its samples: the profile's seed is
    // one of them, but the true constants may give another.
    std::vector<std::vector<int64_t>> effects;
    std::vector<int64_t> breaks = {1};
    std::vector<int32_t> raws;
    bool listsComplete = true;
    for (size_t n = 0; n < keys.size(); ++n) {
        const KeyCalibration& k = joint.keys[n];
        if (!k.profile.found || k.finding == MODULUS_INCONSISTENT) {
            fit.problem = "key " + std::to_string(n + 1) + " has no profile";
            return fit;
        }
        if (k.profile.modulus != modulus) {
            // Its samples overflow the transform's sums under this modulus: no seed is listed.
            fit.problem = "key " + std::to_string(n + 1) +
                          "'s samples are too long to examine under this modulus";
            return fit;
        }
        const int32_t raw = RawKeyWeight(keys[n]);
        raws.push_back(raw);
        if (DoublesToZero(raw)) {
            fit.ownRuleKeys.push_back(n);
            continue;
        }
        bool complete = false;
        const std::vector<int32_t> rests =
            SeedRestsFitting(keys[n], samples[n], static_cast<int32_t>(modulus), &complete);
        listsComplete = listsComplete && complete;
        effects.emplace_back();
        // The profile's own seed first, so the constants chosen give it where they can.
        effects.back().push_back(modulus % 256 == 0 ? ((int64_t{k.profile.seed} - 1) & 255)
                                                    : int64_t{k.profile.seed} - 1);
        for (const int32_t rest : rests) {
            const int64_t e = modulus % 256 == 0 ? (rest & 255) : rest;
            if (std::find(effects.back().begin(), effects.back().end(), e) == effects.back().end())
                effects.back().push_back(e);
        }
        AddFloorBreaks(raw, &breaks);
    }
    if (effects.empty()) {
        fit.problem =
            "every sampled key's weight doubles to 0, which each installation seeds by its own "
            "rule; their profiles read them, and no constants follow from them";
        return fit;
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

    std::vector<Box> boxes;
    Lister lister;
    lister.modulus = modulus;
    lister.boxes = &boxes;
    // A modulus of 1 gives every key the same keystream, whatever the other two constants.
    if (modulus == 1) breaks = {1};
    for (size_t b = 0; b < breaks.size() && !lister.cut; ++b) {
        lister.floorLow = breaks[b];
        lister.floorHigh = b + 1 < breaks.size() ? breaks[b + 1] - 1 : WEIGHT_FLOOR_MAX;
        lister.targets.clear();
        for (size_t n = 0, t = 0; n < keys.size(); ++n) {
            if (DoublesToZero(raws[n])) continue;
            lister.targets.push_back(Target{WeightAt(raws[n], lister.floorLow), &effects[t++]});
        }
        std::sort(lister.targets.begin(), lister.targets.end(),
                  [](const Target& x, const Target& y) { return x.weight < y.weight; });
        lister.List();
    }
    if (boxes.empty()) {
        fit.problem = lister.cut || !listsComplete
                          ? "too many WEIGHT_FLOOR and SEED_DIVISOR pairs or seeds to search; none "
                            "found that reproduces every sampled key"
                          : "no WEIGHT_FLOOR and SEED_DIVISOR reproduce every sampled key under "
                            "this modulus (are all the keys from one installation?)";
        return fit;
    }
    const Box& chosen = boxes.front();
    fit.constants =
        KeystreamConstants{static_cast<int32_t>(chosen.floorLow),
                           static_cast<int32_t>(chosen.divisorLow), static_cast<int32_t>(modulus)};
    // The constants file must reproduce every fitted key's samples.
    for (size_t n = 0; n < keys.size(); ++n) {
        const std::string key = CutKey(keys[n]);
        bool same = true;
        for (const CalibrationSample& sample : samples[n]) {
            std::string data = sample.encrypted;
            CryptBufferWith(fit.constants, key.c_str(),
                            reinterpret_cast<unsigned char*>(data.data()),
                            static_cast<int32_t>(data.size()));
            same = same && data == sample.plain;
        }
        if (DoublesToZero(raws[n])) {
            fit.ownRuleReproduced.push_back(same);
        } else if (!same) {
            fit.problem =
                "internal check failed: the constants found do not reproduce the samples "
                "of key " +
                std::to_string(n + 1);
            return fit;
        }
    }
    fit.found = true;
    if (!listsComplete) {
        fit.unsettledReason =
            "some sampled key's samples fit too many seeds to list, so nothing is claimed for "
            "other keys";
    } else if (lister.cut) {
        fit.unsettledReason =
            "too many WEIGHT_FLOOR and SEED_DIVISOR pairs fit these samples to list, so nothing "
            "is claimed for other keys";
    } else {
        fit.settled = true;
        SummariseCertain(modulus, boxes, &fit);
    }
    return fit;
}
