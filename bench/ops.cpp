// Runs one operation a given number of times, for instruction counting under callgrind:
//   vandrel-ops OPERATION TIMES
// bench/callgrind runs it at two counts and divides the difference, so set-up and
// process start cancel out. `vandrel-ops --list` names the operations.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "inputs.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace {

using namespace vandrel;

// Keeps the compiler from dropping a result it cannot see used.
template <class T>
void keep(const T& value) {
    // The empty template adds no instruction of its own. Taking the address as an operand and
    // clobbering memory makes the compiler assume the value is read here, so it must be computed
    // and stored.
    asm volatile("" : : "g"(&value) : "memory");
}

// Built on the first call, which operations() makes during set-up, so no operation's count
// includes building the topology.
const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

using Operation = std::function<void(std::size_t times)>;

// Prepares the inputs of every operation, whichever one is asked for, so the set-up is the same at
// both counts and drops out of the difference. The inputs are static because the returned lambdas
// use them after this function has returned. Call it once per process: senders, receivers and
// targets_64 are filled by push_back, so a second call would append everything again.
std::vector<std::pair<std::string_view, Operation>> operations() {
    // The reference binds to the static vector inside point_jobs, so the lambda that captures it
    // stays valid after this function returns.
    const auto& jobs = bench::point_jobs();
    static const auto receivers_64 = bench::receivers(64);
    static const auto receivers_1471 = bench::receivers(1471);
    static const auto rows = bench::program_rows(bench::JOBS);
    static std::vector<ExchangeRow> senders;
    static std::vector<ExchangeRow> receivers;
    for (const bench::PointJob& job : jobs) {
        const Plan plan = *c600().point_to_point(job.sender, job.receiver, job.count);
        senders.push_back(plan.sender);
        receivers.push_back(plan.receiver);
    }
    static std::vector<std::uint16_t> targets_64;
    for (std::size_t index = 0; index < 64; ++index) {
        targets_64.push_back(c600().logical_to_physical()[index]);
    }
    // Assembled once here, so wrap_host_target_operation counts the wrapping and not the assembly
    // of what it wraps.
    static const std::vector<std::uint32_t> body =
        assemble_host_to_tile_target_program(260, HOST_WINDOW_BEGIN, 0x1040, 1024, 0x60000)->instructions;

    return {
        {"encode_send",
         [](std::size_t times) {
             // The masks keep the first argument in 0 to 63 and the third below 0x40000 however
             // large TIMES is: i = 70 passes 6 and 70.
             for (std::size_t i = 0; i < times; ++i) {
                 keep(encode_send(i & 63U, 3, static_cast<std::uint32_t>(i) & 0x3FFFFU));
             }
         }},
        {"instruction_advance",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 // program_rows alternates sender and receiver rows, so even i reads word 2 of a
                 // sender row and odd i that of a receiver row.
                 keep(instruction_advance(rows[i % bench::JOBS][2]));
             }
         }},
        {"point_to_point",
         [&jobs](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 // The cost depends on the job, so two values of TIMES that differ by a multiple
                 // of 1024 weigh every job equally in the difference. Job 0 comes round again at i
                 // = 1024.
                 const bench::PointJob& job = jobs[i % bench::JOBS];
                 keep(c600().point_to_point(job.sender, job.receiver, job.count));
             }
         }},
        {"multicast_64_receivers_64_words",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 // Tile 0 can send to the whole list because bench::receivers draws from 1 to 1471
                 // and so leaves the sender out.
                 keep(c600().multicast(0, receivers_64, 64, 0));
             }
         }},
        {"multicast_1471_receivers_64_words",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(c600().multicast(0, receivers_1471, 64, 0));
             }
         }},
        {"patch_sender_address",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 // Each pass works on a fresh copy, so the stored senders stay as planned for
                 // later passes and for offset_plan. The copy is part of the count. Both the
                 // call's result and the row are kept, so neither can be dropped as unused.
                 ExchangeRow row = senders[i % bench::JOBS];
                 keep(patch_sender_address(row, 0x52040));
                 keep(row);
             }
         }},
        {"offset_plan",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 ExchangeRow row = senders[i % bench::JOBS];
                 keep(offset_plan(row, 600000));
                 keep(row);
             }
         }},
        {"finalize_point_receiver",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 // One fixed tile serves for every row, where program_rows looks up each sender's
                 // physical tile, so no lookup enters the count.
                 keep(finalize_point_receiver(receivers[i % bench::JOBS], 260));
             }
         }},
        {"program_builder_append",
         [](std::size_t times) {
             // One builder takes all the rows, so the growth of its program is spread over the
             // appends.
             PlanProgramBuilder builder;
             for (std::size_t i = 0; i < times; ++i) {
                 // Rows end within 256 cycles, so starts 256 apart never overlap: row 3 starts at
                 // 768. The product is 32 bits wide and wraps to 0 at i = 16777216, so TIMES must
                 // not exceed that for the starts to keep rising.
                 keep(builder.append_scheduled_row_at(rows[i % bench::JOBS],
                                                      static_cast<std::uint32_t>(i) * bench::ROW_SPACING));
             }
             keep(builder.words().data());
         }},
        {"plan_tile_to_host_64KiB",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(plan_tile_to_host(260, 0, 0x1040, 64 << 10));
             }
         }},
        {"plan_host_to_tile_16KiB",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(plan_host_to_tile(260, HOST_WINDOW_BEGIN, 0x1040, 16 << 10));
             }
         }},
        {"host_to_tile_target_1KiB",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(assemble_host_to_tile_target_program(260, HOST_WINDOW_BEGIN, 0x1040, 1024, 0x60000));
             }
         }},
        {"tile_to_host_target_1KiB",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(assemble_tile_to_host_target_program(260, 0x40000, 0x1040, 1024, 0x60000, 0x50020));
             }
         }},
        {"xreq_64_targets",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(assemble_host_xreq_program_for_targets(targets_64, 0x60000));
             }
         }},
        {"command_read",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(assemble_host_command_read_program(0x60000, 0x50000, 0x4000));
             }
         }},
        {"wrap_host_target_operation",
         [](std::size_t times) {
             for (std::size_t i = 0; i < times; ++i) {
                 keep(wrap_host_target_operation(260, body));
             }
         }},
    };
}

}  // namespace

// Exits with 0 after a listing or a run, and with 2 for a wrong argument count or an unknown
// operation.
int main(int argc, char** argv) {
    const auto all = operations();
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const auto& [name, operation] : all) {
            std::cout << name << '\n';
        }
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: vandrel-ops OPERATION TIMES | --list\n";
        return 2;
    }
    // Text without leading digits reads as 0, which runs the set-up and no pass of the loop.
    const std::size_t times = std::strtoull(argv[2], nullptr, 10);
    for (const auto& [name, operation] : all) {
        // The name is a string_view, so this compares characters, not pointers, and needs an exact
        // match.
        if (name == argv[1]) {
            operation(times);
            return 0;
        }
    }
    std::cerr << "vandrel-ops: no operation named " << argv[1] << '\n';
    return 2;
}
