// The check cases of the self-check program, by subsystem.
#pragma once

namespace vandrel::selfcheck {

// Instruction encoders
void encodes_supervisor_send_fields();
void scalar_instruction_encoders_preserve_operands_and_reject_overflow();

// Tile exchange
void c600_mapping_is_a_permutation();
void point_to_point_matches_cpp_oracle_vectors();
void multicast_matches_cpp_oracle_vectors();
void one_word_multicast_omits_zero_length_xpic_stage();
void single_receiver_uses_the_directional_send_route();
void validates_limits_and_patches_addresses();
void normalizes_only_the_sender_address_field();
void finalizes_point_receiver_for_direct_execution();
void plan_offsets_extend_beyond_route_timing_fields();

// Event timeline
void event_horizon_tracks_transfer_size_and_route();
void encoder_places_receive_then_send_on_one_event_timeline();

// Host packets and planner
void host_packets_match_recovered_sdk_vectors();
void host_packets_validate_both_size_classes();
void host_transfer_planner_covers_unaligned_and_large_ranges();
void host_mux_uses_the_physical_tile_row_endpoint();

// Host target programs
void tile_to_host_target_preserves_packet_and_payload_addresses();
void tile_to_host_target_has_no_controller_xreq_or_sync_wrapper();
void groups_multi_packet_tile_to_host_payloads();
void host_to_tile_target_preserves_packet_and_request_addresses();
void groups_multi_packet_host_to_tile_as_one_stream_copy();

// Host request programs
void host_xreq_combines_target_endpoint_bits();
void host_command_read_encoder_preserves_recovered_packet_and_addresses();

// The whole host path of logical tile 100
void target_operations_match_sdk_logical_tile_100_oracle();

}  // namespace vandrel::selfcheck
