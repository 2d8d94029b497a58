// Requests that repeat. A halo over every tile of a torus whose tiles are numbered row by
// row is the same request again when every tile moves on by two rows: each transfer goes
// onto another of the request, with its spans as long and as far into the transfer, but
// for a few cycles where the routes of one part of the chip differ from another's. Such a
// request has a quotient: one transfer per orbit of that move, on the tiles of one period,
// each of its spans the hull of the orbit's spans in that place (from the earliest begin
// to the latest end). Any schedule of the quotient, repeated on every period, is one of
// the request: two spans of a tile belong to two different transfers of the quotient on
// the same tile (the quotient is refused where a transfer meets itself), whose hulls, and
// so the spans within them, are apart. The searches go much further on a problem a
// fraction of the size.
#include "periodic_quotient.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "../bounds/bounds.hpp"

namespace vandrel::detail::compile {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The transfers by their tiles in order (fewer roles first, then tile by tile), to find
// the transfer a move of every tile takes one onto.
class ByTiles {
public:
    explicit ByTiles(const PlannedRequest& problem) : problem_(problem), sorted_(problem.transfer_count()) {
        std::iota(sorted_.begin(), sorted_.end(), 0U);
        std::sort(sorted_.begin(), sorted_.end(), [&](std::uint32_t a, std::uint32_t b) { return less(a, b); });
    }

    // Whether two transfers hold the same tiles in the same order (then a move could take
    // a transfer onto either).
    [[nodiscard]] bool any_twice() const {
        return std::adjacent_find(sorted_.begin(), sorted_.end(), [&](std::uint32_t a, std::uint32_t b) {
                   return !less(a, b) && !less(b, a);
               }) != sorted_.end();
    }

    // The transfer whose tiles are those of `transfer`, each moved on by `shift` modulo
    // `modulus`, or NONE.
    [[nodiscard]] std::uint32_t moved(std::uint32_t transfer, std::uint32_t shift, std::uint32_t modulus) const {
        const std::span<const Role> roles = problem_.roles_of(transfer);
        const auto tile = [&](std::size_t k) { return (roles[k].tile + shift) % modulus; };
        // Negative when `other` comes before the moved transfer, 0 when they hold the same.
        const auto compare = [&](std::uint32_t other) {
            const std::span<const Role> held = problem_.roles_of(other);
            if (held.size() != roles.size()) {
                return held.size() < roles.size() ? -1 : 1;
            }
            for (std::size_t k = 0; k < held.size(); ++k) {
                if (held[k].tile != tile(k)) {
                    return held[k].tile < tile(k) ? -1 : 1;
                }
            }
            return 0;
        };
        const auto found = std::partition_point(sorted_.begin(), sorted_.end(),
                                                [&](std::uint32_t other) { return compare(other) < 0; });
        return found != sorted_.end() && compare(*found) == 0 ? *found : NONE;
    }

private:
    [[nodiscard]] bool less(std::uint32_t a, std::uint32_t b) const {
        const std::span<const Role> x = problem_.roles_of(a);
        const std::span<const Role> y = problem_.roles_of(b);
        if (x.size() != y.size()) {
            return x.size() < y.size();
        }
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](const Role& p, const Role& q) { return p.tile < q.tile; });
    }

    const PlannedRequest& problem_;
    std::vector<std::uint32_t> sorted_;
};

// The quotient of `problem` by moving its tiles on by `period` modulo `modulus`, when that
// move takes every transfer onto another and no transfer of the quotient meets itself.
std::optional<Quotient> quotient_by(const PlannedRequest& problem, const ByTiles& by_tiles, std::uint32_t period,
                                    std::uint32_t modulus) {
    const std::size_t count = problem.transfer_count();
    Quotient made;
    made.orbit_of.assign(count, NONE);
    std::vector<std::uint32_t> first_of;  // per orbit, the transfer it began with
    for (std::uint32_t transfer = 0; transfer < count; ++transfer) {
        if (made.orbit_of[transfer] != NONE) {
            continue;
        }
        const std::span<const Role> roles = problem.roles_of(transfer);
        for (std::size_t a = 0; a < roles.size(); ++a) {
            for (std::size_t b = a + 1; b < roles.size(); ++b) {
                if (roles[a].tile % period == roles[b].tile % period) {
                    return std::nullopt;  // two of its spans on one tile of the quotient
                }
            }
        }
        const auto orbit = static_cast<std::uint32_t>(first_of.size());
        first_of.push_back(transfer);
        // Moving on modulus / period times comes back to the transfer.
        std::uint32_t at = transfer;
        do {
            made.orbit_of[at] = orbit;
            at = by_tiles.moved(at, period, modulus);
            if (at == NONE || (made.orbit_of[at] != NONE && at != transfer)) {
                return std::nullopt;
            }
        } while (at != transfer);
    }
    const std::size_t orbits = first_of.size();
    // Each role of an orbit's transfer: the hull of that role over the orbit.
    std::vector<std::uint32_t> begin(problem.roles.size(), std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> end(problem.roles.size(), 0);
    for (std::uint32_t transfer = 0; transfer < count; ++transfer) {
        const std::size_t first = problem.first_role[first_of[made.orbit_of[transfer]]];
        const std::span<const Role> roles = problem.roles_of(transfer);
        for (std::size_t k = 0; k < roles.size(); ++k) {
            begin[first + k] = std::min<std::uint32_t>(begin[first + k], roles[k].begin);
            end[first + k] = std::max<std::uint32_t>(end[first + k], std::uint32_t{roles[k].begin} + roles[k].length);
        }
    }
    PlannedRequest& quotient = made.problem;
    quotient.tile_count = period;
    quotient.first_role = Buffer<std::size_t>(orbits + 1);
    std::size_t roles = 0;
    for (std::size_t orbit = 0; orbit < orbits; ++orbit) {
        quotient.first_role[orbit] = roles;
        roles += problem.roles_of(first_of[orbit]).size();
    }
    quotient.first_role[orbits] = roles;
    quotient.roles = Buffer<Role>(roles);
    for (std::size_t orbit = 0; orbit < orbits; ++orbit) {
        const std::size_t first = problem.first_role[first_of[orbit]];
        const std::span<const Role> held = problem.roles_of(first_of[orbit]);
        for (std::size_t k = 0; k < held.size(); ++k) {
            // Hulls of 16-bit spans a few cycles apart: they fit.
            const std::optional<Role> hull =
                make_role(static_cast<std::uint32_t>(orbit), static_cast<std::uint16_t>(held[k].tile % period),
                          begin[first + k], end[first + k]);
            if (!hull) {
                return std::nullopt;
            }
            quotient.roles[quotient.first_role[orbit] + k] = *hull;
        }
    }
    quotient.send_start = Buffer<std::uint16_t>(orbits);
    quotient.rows_end = Buffer<std::uint32_t>(orbits);
    std::fill(quotient.send_start.begin(), quotient.send_start.end(), std::uint16_t{0});
    std::fill(quotient.rows_end.begin(), quotient.rows_end.end(), std::uint32_t{0});
    return made;
}

}  // namespace

std::optional<Quotient> periodic_quotient(const PlannedRequest& problem, const Orderings& orderings) {
    if (!orderings.empty() || problem.transfer_count() < 2) {
        return std::nullopt;
    }
    std::uint32_t modulus = 0;
    for (const Role& role : problem.roles) {
        modulus = std::max<std::uint32_t>(modulus, std::uint32_t{role.tile} + 1);
    }
    // A move that takes every transfer onto another leaves each tile as many roles as the
    // tile it comes from: most requests are ruled out by that alone, before any transfer
    // is looked up.
    const std::vector<std::uint32_t> held = roles_per_tile(problem);
    const auto counts_repeat = [&](std::uint32_t period) {
        for (std::uint32_t tile = 0; tile < modulus; ++tile) {
            if (held[tile] != held[(tile + period) % modulus]) {
                return false;
            }
        }
        return true;
    };
    std::optional<ByTiles> by_tiles;  // made when a period first gets that far
    const std::uint64_t bound = lower_bound(problem);
    // The shortest period first: the smallest quotient.
    for (std::uint32_t period = 1; 2 * period <= modulus; ++period) {
        if (modulus % period != 0 || !counts_repeat(period)) {
            continue;
        }
        if (!by_tiles) {
            by_tiles.emplace(problem);
            if (by_tiles->any_twice()) {
                return std::nullopt;
            }
        }
        if (by_tiles->moved(0, period, modulus) == NONE) {
            continue;
        }
        std::optional<Quotient> quotient = quotient_by(problem, *by_tiles, period, modulus);
        // The hulls must not make the quotient harder than the request by its bound: where
        // periods differ more (the rows of a torus whose routes run the other way), the
        // quotient's spans are longer than any schedule of the request needs.
        if (quotient && lower_bound(quotient->problem) <= bound) {
            return quotient;
        }
    }
    return std::nullopt;
}

Offsets repeat_schedule(const Quotient& quotient, const Offsets& offsets) {
    Offsets repeated(quotient.orbit_of.size());
    for (std::size_t transfer = 0; transfer < repeated.size(); ++transfer) {
        repeated[transfer] = offsets[quotient.orbit_of[transfer]];
    }
    return repeated;
}

}  // namespace vandrel::detail::compile
