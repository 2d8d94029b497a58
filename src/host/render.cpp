/*
 * Prints the host value types as one line of struct-like text, for logs and test output. The
 * numbers are written while a DecimalScope is held on the stream, and word lists go through the
 * shared write_words.
 */
#include <ostream>

#include "../common/render.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
using detail::DecimalScope;
using detail::write_words;

std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header) {
    const DecimalScope decimal(out);
    return out << "HostPacketHeader { word0: " << header.word0 << ", word1: " << header.word1 << " }";
}

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk) {
    // The nested header is printed first, before this function takes its own scope, because the
    // header's operator already holds one while it writes its two words.
    out << "HostTransferChunk { header: " << chunk.header;
    const DecimalScope decimal(out);
    return out << ", tile_address: " << chunk.tile_address << ", host_offset: " << chunk.host_offset
               << ", bytes: " << chunk.bytes << " }";
}

std::ostream& operator<<(std::ostream& out, const HostHierarchy& hierarchy) {
    const DecimalScope decimal(out);
    return out << "HostHierarchy { xreq_physical_tile: " << hierarchy.xreq_physical_tile
               << ", target_physical_tile: " << hierarchy.target_physical_tile << " }";
}

std::ostream& operator<<(std::ostream& out, const TileToHostProgram& program) {
    const DecimalScope decimal(out);
    out << "TileToHostProgram { instructions: ";
    write_words(out, program.instructions);
    out << ", packet_words: ";
    write_words(out, program.packet_words);
    return out << " }";
}

}  // namespace vandrel
