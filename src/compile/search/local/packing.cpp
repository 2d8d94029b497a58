// Packing each start: to its end and back to its start, while that shortens it.
#include "packing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "../../place/pass_sequence.hpp"

namespace vandrel::detail::compile {
namespace {

// Packing one schedule stops after this many rounds (one mirrored and one forward pass
// each) ...
constexpr unsigned MAX_ROUNDS = 16;
// ... or after this many rounds in a row that found nothing shorter.
constexpr unsigned MAX_STALE_ROUNDS = 4;

// One round: `schedule` packed to its end (into `late`) and back to its start (into
// `packed`, which may be `schedule`), by `placer`; false when `observer` stopped a pass
// (what it wrote is then not a schedule).
bool pack_round(Placer& placer, const Orderings& orderings, const Offsets& schedule, Offsets& mirrored, Offsets& late,
                Offsets& packed, PlacementObserver* observer = nullptr) {
    // Latest-ending first on the mirrored timeline packs the schedule to its end ...
    std::vector<std::int64_t> key = placer.extremes(schedule, true);
    std::transform(key.begin(), key.end(), key.begin(), std::negate<>());
    placer.pass<true>(pass_sequence(key, orderings, true), mirrored, observer);
    if (observer != nullptr && !observer->placed(0)) {
        return false;
    }
    Placer::unmirror(mirrored, late);
    // ... and earliest-starting first packs it back to its start.
    placer.pass<false>(pass_sequence(placer.extremes(late, false), orderings, false), packed, observer);
    return observer == nullptr || observer->placed(0);
}

// One round of packing `schedule` in the turn, its schedules offered; true when one was
// kept.
bool round_in_turn(Run& run, Offsets& schedule, Incumbent& incumbent) {
    Offsets mirrored;
    Offsets late;
    static_cast<void>(pack_round(run.placer, run.problem.orderings, schedule, mirrored, late, schedule));
    const bool improved = incumbent.offer(late.span(), run.placer.horizon(late));
    return incumbent.offer(schedule.span(), run.placer.horizon(schedule)) || improved;
}

// Packing `schedule` in the turn from round `round` on, `stale` rounds in a row having
// found nothing shorter: each round paid for, its schedules offered.
void pack_rounds(Run& run, Offsets& schedule, Incumbent& incumbent, Budget& budget, unsigned round, unsigned stale) {
    for (; round < MAX_ROUNDS && stale < MAX_STALE_ROUNDS && !incumbent.done() && budget.take(2 * run.pass());
         ++round) {
        stale = round_in_turn(run, schedule, incumbent) ? 0 : stale + 1;
    }
}

// A start's rounds worked out ahead of the packing step's turn, by a placer of their own,
// each published as it is done. A round's schedules depend on the start alone; only when
// packing stops depends on the incumbent. Ahead, a schedule is kept when it is shorter
// than the start and every round's before it: the incumbent in the turn is never longer
// than the start (the start was offered to it), so every schedule the turn would keep is
// kept here; and the rounds go on while they find such schedules, so every round the turn
// would run is worked out (a round shorter in the turn is shorter here, so the turn's
// rounds stop no later). Work ended on the way leaves the schedule of its last round, from
// which the turn packs on itself.
class PackedAhead final : public StartAhead {
public:
    PackedAhead(const Run& run, const Start& start)
        : problem_(run.problem), schedule_(copied(start.offsets.span())), horizon_(start.horizon) {}

    void work(Budget& unbounded) override {
        const std::uint64_t pass = problem_.planned.roles.size();
        AskingBudget asking(unbounded);
        Placer placer(problem_.planned, problem_.orderings);
        Offsets mirrored;
        Offsets late;
        Offsets packed;
        std::int64_t shortest = horizon_;
        unsigned stale = 0;
        for (unsigned at = 0; at < MAX_ROUNDS && stale < MAX_STALE_ROUNDS; ++at) {
            if (!unbounded.take(2 * pass) ||
                !pack_round(placer, problem_.orderings, schedule_, mirrored, late, packed, &asking)) {
                break;  // ended: the turn packs on from `schedule_` itself
            }
            std::swap(schedule_, packed);
            Round& round = rounds_[at];
            const auto kept = [&](const Offsets& offsets, std::int64_t& horizon) -> std::optional<Offsets> {
                horizon = placer.horizon(offsets);
                if (horizon >= shortest) {
                    return std::nullopt;
                }
                shortest = horizon;
                return copied(offsets.span());
            };
            round.late = kept(late, round.late_horizon);
            round.packed = kept(schedule_, round.packed_horizon);
            stale = round.late || round.packed ? 0 : stale + 1;
            published_.store(at + 1, std::memory_order_release);
            published_.notify_all();
        }
        published_.fetch_or(FINISHED, std::memory_order_release);
        published_.notify_all();
    }

    // In the turn: the rounds the turn would run, each paid as it would be and its
    // schedules offered, each waited for until it is worked out; from the first that the
    // work ahead did not come to, the packing goes on in the turn.
    void replay(Run& run, Incumbent& incumbent, Budget& budget) {
        unsigned stale = 0;
        for (unsigned at = 0;
             at < MAX_ROUNDS && stale < MAX_STALE_ROUNDS && !incumbent.done() && budget.take(2 * run.pass()); ++at) {
            const Round* round = worked_out(at);
            if (round == nullptr) {
                // This round, paid for, and the rest packed here.
                stale = round_in_turn(run, schedule_, incumbent) ? 0 : stale + 1;
                pack_rounds(run, schedule_, incumbent, budget, at + 1, stale);
                return;
            }
            bool improved = false;
            if (round->late) {
                improved = incumbent.offer(round->late->span(), round->late_horizon) || improved;
            }
            if (round->packed) {
                improved = incumbent.offer(round->packed->span(), round->packed_horizon) || improved;
            }
            stale = improved ? 0 : stale + 1;
        }
    }

private:
    static constexpr unsigned FINISHED = 1U << 31U;

    // The schedules of one round, each kept where it was shorter than all before it.
    struct Round {
        std::optional<Offsets> late;
        std::int64_t late_horizon = 0;
        std::optional<Offsets> packed;
        std::int64_t packed_horizon = 0;
    };

    // Round `at` once published; nothing when the work finished without it.
    [[nodiscard]] const Round* worked_out(unsigned at) const noexcept {
        unsigned seen = published_.load(std::memory_order_acquire);
        while ((seen & ~FINISHED) <= at && (seen & FINISHED) == 0) {
            published_.wait(seen, std::memory_order_acquire);
            seen = published_.load(std::memory_order_acquire);
        }
        return (seen & ~FINISHED) > at ? &rounds_[at] : nullptr;
    }

    const Problem& problem_;
    // The schedule of the last round worked out (the start's, before the first).
    Offsets schedule_;
    std::int64_t horizon_;
    std::array<Round, MAX_ROUNDS> rounds_;
    // The rounds published, and FINISHED once the work has ended.
    std::atomic<unsigned> published_{0};
};

class Packing final : public Step {
public:
    explicit Packing(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    // The rounds of each start made ahead, worked out ahead too: the turn then offers
    // what the rounds it runs would have offered, and pays what they would have paid.
    [[nodiscard]] bool works_ahead_from_starts() const noexcept override { return true; }
    [[nodiscard]] std::uint64_t paid_at_least(const Run& run) const noexcept override { return 2 * run.pass(); }
    [[nodiscard]] std::shared_ptr<StartAhead> ahead_from(const Start& start) override {
        return std::make_shared<PackedAhead>(run_, start);
    }

    void improve(Incumbent& incumbent, Budget& budget) override {
        for (Start& start : run_.starts.shortest_first(incumbent)) {
            if (auto* packed = dynamic_cast<PackedAhead*>(start.ahead.get())) {
                packed->replay(run_, incumbent, budget);
            } else {
                pack(run_, start.offsets, incumbent, budget);
            }
        }
    }

private:
    Run& run_;
};

}  // namespace

void pack(Run& run, Offsets& schedule, Incumbent& incumbent, Budget& budget) {
    pack_rounds(run, schedule, incumbent, budget, 0, 0);
}

std::unique_ptr<Step> make_packing(Run& run) { return std::make_unique<Packing>(run); }

}  // namespace vandrel::detail::compile
