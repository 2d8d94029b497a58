/*
 * Builds the table of check cases at compile time and hands it out as a read-only span, which main
 * passes to run_checks. Each entry takes its function and its name from one macro argument, so the
 * two cannot drift apart. Assertions on the finished table stop the build when an edit breaks its
 * size, order or uniqueness. Adding a case therefore takes an entry in its sorted place and a
 * higher count.
 */
#include "registry.hpp"

#include <algorithm>
#include <array>

#include "cases.hpp"

namespace vandrel::selfcheck {
namespace {

// One entry per case: its registered name, its function and where it is registered.
// The name is stringized as well as taken, so it cannot be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VANDREL_CHECK_CASE(name) \
    CheckCase { "tests::" #name, &name, __FILE__, __LINE__ }
// NOLINTEND(bugprone-macro-parentheses)

constexpr std::array CASES{
    VANDREL_CHECK_CASE(c600_mapping_is_a_permutation),
    VANDREL_CHECK_CASE(encoder_places_receive_then_send_on_one_event_timeline),
    VANDREL_CHECK_CASE(encodes_supervisor_send_fields),
    VANDREL_CHECK_CASE(event_horizon_tracks_transfer_size_and_route),
    VANDREL_CHECK_CASE(finalizes_point_receiver_for_direct_execution),
    VANDREL_CHECK_CASE(groups_multi_packet_host_to_tile_as_one_stream_copy),
    VANDREL_CHECK_CASE(groups_multi_packet_tile_to_host_payloads),
    VANDREL_CHECK_CASE(host_command_read_encoder_preserves_recovered_packet_and_addresses),
    VANDREL_CHECK_CASE(host_mux_uses_the_physical_tile_row_endpoint),
    VANDREL_CHECK_CASE(host_packets_match_recovered_sdk_vectors),
    VANDREL_CHECK_CASE(host_packets_validate_both_size_classes),
    VANDREL_CHECK_CASE(host_to_tile_target_preserves_packet_and_request_addresses),
    VANDREL_CHECK_CASE(host_transfer_planner_covers_unaligned_and_large_ranges),
    VANDREL_CHECK_CASE(host_xreq_combines_target_endpoint_bits),
    VANDREL_CHECK_CASE(multicast_matches_cpp_oracle_vectors),
    VANDREL_CHECK_CASE(normalizes_only_the_sender_address_field),
    VANDREL_CHECK_CASE(one_word_multicast_omits_zero_length_xpic_stage),
    VANDREL_CHECK_CASE(plan_offsets_extend_beyond_route_timing_fields),
    VANDREL_CHECK_CASE(point_to_point_matches_cpp_oracle_vectors),
    VANDREL_CHECK_CASE(scalar_instruction_encoders_preserve_operands_and_reject_overflow),
    VANDREL_CHECK_CASE(single_receiver_uses_the_directional_send_route),
    VANDREL_CHECK_CASE(target_operations_match_sdk_logical_tile_100_oracle),
    VANDREL_CHECK_CASE(tile_to_host_target_has_no_controller_xreq_or_sync_wrapper),
    VANDREL_CHECK_CASE(tile_to_host_target_preserves_packet_and_payload_addresses),
    VANDREL_CHECK_CASE(validates_limits_and_patches_addresses),
};

#undef VANDREL_CHECK_CASE

// The array deduces its length from the list, so this separate count is what notices an entry lost
// or added by accident.
static_assert(CASES.size() == 25);
// Names compare byte by byte: of the two groups_multi_packet cases, the host_to_tile one comes
// first because h sorts before t.
static_assert(std::is_sorted(CASES.begin(), CASES.end(),
                             [](const CheckCase& a, const CheckCase& b) { return a.name < b.name; }),
              "the registry is kept in alphabetical order");
// Comparing neighbours is enough because the order is already checked; that check accepts equal
// names, so duplicates need this one.
static_assert(std::adjacent_find(CASES.begin(), CASES.end(),
                                 [](const CheckCase& a, const CheckCase& b) { return a.name == b.name; }) ==
                  CASES.end(),
              "every case is registered once");

}  // namespace

// The span views static storage and stays valid for the whole run.
std::span<const CheckCase> registry() noexcept { return CASES; }

}  // namespace vandrel::selfcheck
