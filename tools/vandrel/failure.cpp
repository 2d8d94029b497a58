// Refusals as --json writes them: the library's errors by kind, with their payloads and the
// facts of their explanations under the names Python gives them.
#include <type_traits>
#include <variant>

#include "command.hpp"

namespace vandrel::tool {

namespace {

using Json = nlohmann::ordered_json;

// The kind and payload of a planner's refusal.
std::pair<std::string, Json> exchange_payload(const ExchangeError& error) {
    // Starts as an empty object, so the kinds without a payload, such as DuplicateTile, give {}
    // for their facts and not null.
    Json facts = Json::object();
    std::string kind;
    // The visitor is instantiated once for each alternative of the variant. The tests must be if
    // constexpr: a plain if would compile value.tile or value.count for alternatives that lack
    // those members.
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ExchangeError::Tile>) {
                kind = "Tile";
                facts["tile"] = value.tile;
            } else if constexpr (std::is_same_v<T, ExchangeError::DuplicateTile>) {
                kind = "DuplicateTile";
            } else if constexpr (std::is_same_v<T, ExchangeError::Count>) {
                kind = "Count";
                facts["count"] = value.count;
            } else if constexpr (std::is_same_v<T, ExchangeError::ReceiverSet>) {
                kind = "ReceiverSet";
            } else if constexpr (std::is_same_v<T, ExchangeError::Schedule>) {
                kind = "Schedule";
                // The explicit std::string gives the JSON its own text, independent of the error
                // object it was read from.
                facts["message"] = std::string(value.message);
            } else if constexpr (std::is_same_v<T, ExchangeError::PlanOffsetRange>) {
                kind = "PlanOffsetRange";
                facts["cycles"] = value.cycles;
                facts["maximum"] = value.maximum;
            } else if constexpr (std::is_same_v<T, ExchangeError::Address>) {
                kind = "Address";
                facts["address"] = value.address;
            } else {
                // The last branch takes whatever the tests above let through, so the assertion
                // pins it to HostPacket. A new alternative in the variant then stops the build
                // here until it gets its own branch, and cannot be written out under the wrong
                // kind.
                static_assert(std::is_same_v<T, ExchangeError::HostPacket>);
                kind = "HostPacket";
            }
        },
        error.value());
    return {kind, facts};
}

}  // namespace

// The explanation comes in from the caller, because the error alone does not hold the arguments of
// the refused call. Kind and facts are bound by value, so both can be moved into the result.
Detail error_detail(const ExchangeError& error, const std::string& meaning) {
    auto [kind, facts] = exchange_payload(error);
    return {to_string(error), std::move(kind), meaning, std::move(facts)};
}

// Fills the facts in two passes: first the error's own payload, then the facts of the explanation
// whose names are still free. Unlike the other two overloads it works out the explanation itself,
// from the transfers, so these must be the ones whose compilation was refused.
Detail error_detail(const CompileError& error, std::span<const Transfer> transfers) {
    Json facts = Json::object();
    std::string kind;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CompileError::Plan>) {
                kind = "Plan";
                facts["transfer"] = value.transfer;
                auto [planner_kind, planner_facts] = exchange_payload(value.error);
                // The planner's refusal is nested as one object, with its kind beside its facts. A
                // Tile refusal of tile 2000 in transfer 3 gives transfer 3 and error {"kind":
                // "Tile", "tile": 2000}. The update overwrites equal keys, so no planner fact may
                // be called "kind".
                Json planner{{"kind", planner_kind}};
                planner.update(planner_facts);
                facts["error"] = std::move(planner);
            } else if constexpr (std::is_same_v<T, CompileError::After>) {
                kind = "After";
                facts["transfer"] = value.transfer;
                facts["index"] = value.index;
            } else if constexpr (std::is_same_v<T, CompileError::AddressRange>) {
                kind = "AddressRange";
                facts["transfer"] = value.transfer;
                facts["tile"] = value.tile;
                facts["address"] = value.address;
                facts["count"] = value.count;
            } else if constexpr (std::is_same_v<T, CompileError::ReceiveOverlap>) {
                kind = "ReceiveOverlap";
                facts["tile"] = value.tile;
                facts["first"] = value.first;
                facts["second"] = value.second;
            } else if constexpr (std::is_same_v<T, CompileError::OrderCycle>) {
                kind = "OrderCycle";
                facts["transfers"] = value.transfers;  // whole: only the texts are cut
            } else {
                // Keeps the last branch to Horizon, so that a new compile error has to be given
                // its kind and facts before this builds.
                static_assert(std::is_same_v<T, CompileError::Horizon>);
                kind = "Horizon";
                facts["cycles"] = value.cycles;
            }
        },
        error.value());
    const Explanation explanation = explain(error, transfers);
    for (const Explanation::Fact& fact : explanation.facts) {
        const std::string name(fact.name);
        // The payload wins over an explanation's fact of the same name: if ReceiveOverlap has
        // already set "tile", a fact called "tile" is passed over. The names added here follow the
        // payload's in the output, since ordered_json keeps the order of insertion.
        if (!facts.contains(name)) {
            // A fact's value is itself a variant; the visit stores it with its own type, so a
            // number stays a number in the JSON.
            std::visit([&](auto value) { facts[name] = value; }, fact.value);
        }
    }
    return {to_string(error), std::move(kind), explanation.text, std::move(facts)};
}

// Works as the planner's overload does, with the explanation handed in. The alternatives are
// tested by type, so the order of the branches does not matter, except that the asserted one must
// stay last.
Detail error_detail(const workloads::WorkloadError& error, const std::string& meaning) {
    using E = workloads::WorkloadError;
    Json facts = Json::object();
    std::string kind;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, E::Count>) {
                kind = "Count";
                facts["count"] = value.count;
            } else if constexpr (std::is_same_v<T, E::Tile>) {
                kind = "Tile";
                facts["tile"] = value.tile;
            } else if constexpr (std::is_same_v<T, E::RepeatedTile>) {
                kind = "RepeatedTile";
                facts["tile"] = value.tile;
            } else if constexpr (std::is_same_v<T, E::Grid>) {
                kind = "Grid";
                facts["tiles"] = value.tiles;
                facts["rows"] = value.rows;
                facts["columns"] = value.columns;
            } else if constexpr (std::is_same_v<T, E::GridTooSmall>) {
                kind = "GridTooSmall";
                facts["rows"] = value.rows;
                facts["columns"] = value.columns;
            } else if constexpr (std::is_same_v<T, E::NeighbourCount>) {
                kind = "NeighbourCount";
                facts["neighbours"] = value.neighbours;
            } else if constexpr (std::is_same_v<T, E::Group>) {
                kind = "Group";
                facts["size"] = value.size;
                facts["tiles"] = value.tiles;
            } else if constexpr (std::is_same_v<T, E::Stages>) {
                kind = "Stages";
                facts["stages"] = value.stages;
            } else if constexpr (std::is_same_v<T, E::Batches>) {
                kind = "Batches";
                facts["batches"] = value.batches;
            } else if constexpr (std::is_same_v<T, E::Address>) {
                kind = "Address";
                facts["address"] = value.address;
            } else if constexpr (std::is_same_v<T, E::Memory>) {
                kind = "Memory";
                facts["end"] = value.end;
            } else if constexpr (std::is_same_v<T, E::Overlap>) {
                // Both ranges are given by base and end, so a reader of the JSON can work out the
                // shared part without the command line.
                kind = "Overlap";
                facts["send_base"] = value.send_base;
                facts["send_end"] = value.send_end;
                facts["receive_base"] = value.receive_base;
                facts["receive_end"] = value.receive_end;
            } else if constexpr (std::is_same_v<T, E::TooFewTiles>) {
                kind = "TooFewTiles";
                facts["tiles"] = value.tiles;
                facts["least"] = value.least;
            } else if constexpr (std::is_same_v<T, E::InPlaceRing>) {
                kind = "InPlaceRing";
            } else {
                // MaxReceivers is the one type left at this point; the assertion makes a further
                // alternative a build error.
                static_assert(std::is_same_v<T, E::MaxReceivers>);
                kind = "MaxReceivers";
                facts["max_receivers"] = value.max_receivers;
            }
        },
        error.value());
    return {to_string(error), std::move(kind), meaning, std::move(facts)};
}

// Builds the document for a refused command, with its keys in the order they are set here. An
// empty command becomes null, so a reader can tell it from a named one.
nlohmann::ordered_json refusal_json(const std::string& command, int status, const std::string& message,
                                    const Detail& detail, const std::string& failure_kind) {
    Json document{{"command", command.empty() ? Json(nullptr) : Json(command)}, {"status", status}};
    // A detail without an error text or a kind falls back on the general message and failure kind,
    // each on its own: a detail with only a kind keeps that kind and takes the message.
    document["error"] = detail.error.empty() ? message : detail.error;
    document["kind"] = detail.kind.empty() ? failure_kind : detail.kind;
    document["explanation"] = detail.explanation;
    document["facts"] = detail.facts;
    return document;
}

}  // namespace vandrel::tool
