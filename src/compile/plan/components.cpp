// The strongly connected sets of the orderings, found without recursion so that a chain of
// a million transfers needs no deep stack.
#include "components.hpp"

#include <algorithm>

namespace vandrel::detail::compile {

// Walks the orderings depth first from each transfer not yet reached, with frames holding the path
// and the next successor slot to try. Reached transfers wait on stack until the first-reached one
// of their set finishes, which pops the whole set at once. Sets are therefore numbered as they
// close, after every set they lead into: with 0 to 1, 1 to 0 and 1 to 2, set 0 is {2}, set 1 is
// {0, 1}, and sink_first is 2, 1, 0.
Components strongly_connected(const Orderings& orderings, std::size_t count) {
    Components made;
    made.component_of.assign(count, UNSEEN);
    made.sink_first.reserve(count);
    std::vector<std::uint32_t> index(count, UNSEEN);
    std::vector<std::uint32_t> low(count, 0);
    std::vector<std::uint8_t> on_stack(count, 0);
    std::vector<std::uint32_t> stack;
    struct Frame {
        std::uint32_t node;
        std::size_t slot;
    };
    std::vector<Frame> frames;
    std::uint32_t next_index = 0;
    std::uint32_t next_component = 0;
    for (std::uint32_t root = 0; root < count; ++root) {
        if (index[root] != UNSEEN) {
            continue;
        }
        frames.push_back(Frame{root, orderings.first_successor[root]});
        index[root] = low[root] = next_index++;
        stack.push_back(root);
        on_stack[root] = 1;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            // Copied, since the push_back below may reallocate frames and leave the reference
            // dangling; the slot is advanced before that push.
            const std::uint32_t node = frame.node;
            if (frame.slot < orderings.first_successor[node + 1]) {
                const std::uint32_t next = orderings.successors[frame.slot++];
                if (index[next] == UNSEEN) {
                    index[next] = low[next] = next_index++;
                    stack.push_back(next);
                    on_stack[next] = 1;
                    frames.push_back(Frame{next, orderings.first_successor[next]});
                } else if (on_stack[next] != 0) {
                    low[node] = std::min(low[node], index[next]);
                }
                continue;
            }
            if (low[node] == index[node]) {
                std::vector<std::uint32_t> members;
                std::uint32_t member = UNSEEN;
                while (member != node) {
                    member = stack.back();
                    stack.pop_back();
                    on_stack[member] = 0;
                    made.component_of[member] = next_component;
                    members.push_back(member);
                    made.sink_first.push_back(member);
                }
                // A lone transfer gets a component number but no members entry, even if ordered
                // after itself.
                if (members.size() > 1) {
                    std::sort(members.begin(), members.end());
                    made.members.push_back(std::move(members));
                }
                ++next_component;
            }
            frames.pop_back();
            // Does what a recursive call's return would: the parent takes over the lowest index
            // its successor reached.
            if (!frames.empty()) {
                const std::uint32_t parent = frames.back().node;
                low[parent] = std::min(low[parent], low[node]);
            }
        }
    }
    return made;
}

}  // namespace vandrel::detail::compile
