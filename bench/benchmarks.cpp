// Each operation beside its copy twin (bench/twins.hpp): the same output bytes, in the same
// shape, written by memcpy. `bench/run` prints the ratios. Items are what the operation
// produces per call (plans, receivers, chunks, rows, words); bytes are its output bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "inputs.hpp"
#include "twins.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace {

using namespace vandrel;

// The function-local static is built on the first call and shared by reference afterwards, so
// later calls inside timed loops pay for little more than the initialization check.
const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

// SkipWithError marks the state but does not leave the calling benchmark. A loop over the state
// that starts afterwards runs no iterations, while the code after that loop still executes, so a
// caller that dereferences the result must test it itself.
template <class T>
void require(benchmark::State& state, const Result<T>& result) {
    if (!result) {
        state.SkipWithError("the benchmarked call failed");
    }
}

// Call this after the timed loop, because state.iterations() holds the final count only then. The
// library divides these totals by the measured time: 1000 iterations of 8 items and 72 bytes
// report 8000 items and 72000 bytes over the run.
void per_call(benchmark::State& state, std::size_t items_per_call, std::size_t bytes_per_call) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items_per_call));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_call));
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

std::array<std::uint32_t, bench::JOBS> word_operands() {
    // The operands are drawn before timing starts, so the cost of the sequence stays out of the
    // ratios, and the loops only index an array.
    std::array<std::uint32_t, bench::JOBS> operands{};
    bench::Sequence sequence;
    for (std::uint32_t& operand : operands) {
        operand = sequence.next();
    }
    return operands;
}

// One random word supplies three arguments: the low 6 bits, the top 3 bits, and 18 bits from bit 6
// up. For 0xE0000041 these are 1, 7 and 1. The masks keep the values within 0..63, 0..7 and
// 0..0x3FFFF whatever the sequence yields.
void BM_encode_send(benchmark::State& state) {
    const auto operands = word_operands();
    std::size_t index = 0;
    for (auto _ : state) {
        // The post-increment and the modulo walk the table round and round, so successive calls
        // get different arguments without a bounds test.
        const std::uint32_t operand = operands[index++ % bench::JOBS];
        // The encoded word is otherwise unused; without DoNotOptimize the compiler could drop the
        // computation and the loop would time nothing.
        benchmark::DoNotOptimize(encode_send(operand & 63U, operand >> 29U, (operand >> 6U) & 0x3FFFFU));
    }
    per_call(state, 1, 4);
}
// Walks the same kind of operand table with the same index arithmetic, so the loop overhead is
// alike on both sides and the difference left is encoding against copying one word.
void BM_encode_send_copy(benchmark::State& state) {
    const auto operands = word_operands();
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::copy_word(operands[index++ % bench::JOBS]));
    }
    per_call(state, 1, 4);
}
// BENCHMARK registers the function during static initialization, before main runs. A benchmark
// without this line compiles but is not run.
BENCHMARK(BM_encode_send);
BENCHMARK(BM_encode_send_copy);

void BM_encode_setzi_m(benchmark::State& state) {
    const auto operands = word_operands();
    std::size_t index = 0;
    for (auto _ : state) {
        const std::uint32_t operand = operands[index++ % bench::JOBS];
        // The low 4 bits give a first argument of 0..15 and the shift leaves a 20-bit second one:
        // 0x12345678 becomes 8 and 0x12345.
        benchmark::DoNotOptimize(encode_setzi_m(static_cast<std::uint8_t>(operand & 15U), operand >> 12U));
    }
    per_call(state, 1, 4);
}
BENCHMARK(BM_encode_setzi_m);
// The output is one 4-byte word, as for encode_send, so the same copy loop serves as the baseline.
// The wrapper exists to give it a name of its own in the results.
void BM_encode_setzi_m_copy(benchmark::State& state) { BM_encode_send_copy(state); }
BENCHMARK(BM_encode_setzi_m_copy);

void BM_instruction_advance(benchmark::State& state) {
    const auto program = bench::program_rows(bench::JOBS);
    std::size_t index = 0;
    for (auto _ : state) {
        // Reads the word at index 2 of a row from a generated program, so the input is a word
        // taken from a row and not an arbitrary random number.
        benchmark::DoNotOptimize(instruction_advance(program[index++ % bench::JOBS][2]));
    }
    per_call(state, 1, 4);
}
BENCHMARK(BM_instruction_advance);
void BM_instruction_advance_copy(benchmark::State& state) { BM_encode_send_copy(state); }
BENCHMARK(BM_instruction_advance_copy);

void BM_set_instruction_advance(benchmark::State& state) {
    std::array<std::uint32_t, bench::JOBS> words{};
    bench::Sequence sequence;
    for (std::uint32_t& word : words) {
        // The words pass through delay() first, so the setter starts from encoded instructions and
        // not from raw sequence values.
        word = delay(sequence.next());
    }
    std::size_t index = 0;
    for (auto _ : state) {
        std::uint32_t& word = words[index++ % bench::JOBS];
        // The index was already incremented on the line above, so the first call passes 2. Masking
        // before adding 1 keeps the new advance within 1..0x40000, and it is never zero even when
        // the low 18 bits of the index are.
        benchmark::DoNotOptimize(set_instruction_advance(word, 1 + (index & 0x3FFFFU)));
    }
    per_call(state, 1, 4);
}
BENCHMARK(BM_set_instruction_advance);
void BM_set_instruction_advance_copy(benchmark::State& state) { BM_encode_send_copy(state); }
BENCHMARK(BM_set_instruction_advance_copy);

// ---------------------------------------------------------------------------
// Point-to-point
// ---------------------------------------------------------------------------

void BM_point_to_point(benchmark::State& state) {
    const auto& jobs = bench::point_jobs();
    std::size_t index = 0;
    for (auto _ : state) {
        const bench::PointJob& job = jobs[index++ % bench::JOBS];
        // The plan is a named local, so DoNotOptimize gets the whole result object and the planner
        // has to produce all of it. The byte count below is that of the Plan alone, without the
        // result wrapper around it.
        auto plan = c600().point_to_point(job.sender, job.receiver, job.count);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, 1, sizeof(Plan));
}
// The plans are made before timing, in job order, so entry i is the output the planner gives for
// job i. The dereference requires that each job can be planned, and the loop needs at least JOBS
// entries.
void BM_point_to_point_copy(benchmark::State& state) {
    std::vector<Plan> plans;
    for (const bench::PointJob& job : bench::point_jobs()) {
        plans.push_back(*c600().point_to_point(job.sender, job.receiver, job.count));
    }
    std::size_t index = 0;
    for (auto _ : state) {
        auto plan = bench::copy_plan(plans[index++ % bench::JOBS]);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, 1, sizeof(Plan));
}
BENCHMARK(BM_point_to_point);
BENCHMARK(BM_point_to_point_copy);

// ---------------------------------------------------------------------------
// Multicast: per receiver, 1 to 1471 receivers
// ---------------------------------------------------------------------------

template <std::uint32_t Count>
void BM_multicast(benchmark::State& state) {
    // The receiver count comes from the registered argument, while Count is a template parameter
    // and so a compile-time constant in each instantiation.
    const auto receivers = bench::receivers(static_cast<std::size_t>(state.range(0)));
    // An untimed trial call with the same arguments: if the planner refuses them, the loop below
    // is skipped and the run reports an error in place of the time of a failing call.
    require(state, c600().multicast(0, receivers, Count, 0));
    for (auto _ : state) {
        auto plan = c600().multicast(0, receivers, Count, 0);
        benchmark::DoNotOptimize(plan);
    }
    // The output is one row per receiver plus one more row, hence the + 1: 8 receivers count as 8
    // items and 9 rows of bytes. The copy twin uses the same formula, which keeps the two rates
    // comparable.
    per_call(state, receivers.size(), (receivers.size() + 1) * sizeof(ExchangeRow));
    // Gives the library the N of this run, which Complexity(benchmark::oN) on the registration
    // needs to fit time against receivers.
    state.SetComplexityN(state.range(0));
}
template <std::uint32_t Count>
void BM_multicast_copy(benchmark::State& state) {
    const auto receivers = bench::receivers(static_cast<std::size_t>(state.range(0)));
    // Planned once outside the loop; the loop then times only the duplication of this finished
    // plan.
    const MulticastPlan made = *c600().multicast(0, receivers, Count, 0);
    for (auto _ : state) {
        auto plan = bench::copy_multicast(made);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, receivers.size(), (receivers.size() + 1) * sizeof(ExchangeRow));
    state.SetComplexityN(state.range(0));
}
// Registers one instantiation with the whole set of receiver counts, so an operation and its twin
// are run at identical sizes. The trailing semicolon is left to the place of use.
#define VANDREL_MULTICAST_SWEEP(fn, count) \
    BENCHMARK_TEMPLATE(fn, count)->Arg(1)->Arg(8)->Arg(64)->Arg(736)->Arg(1471)->Complexity(benchmark::oN)
VANDREL_MULTICAST_SWEEP(BM_multicast, 1);
VANDREL_MULTICAST_SWEEP(BM_multicast_copy, 1);
VANDREL_MULTICAST_SWEEP(BM_multicast, 64);
VANDREL_MULTICAST_SWEEP(BM_multicast_copy, 64);
VANDREL_MULTICAST_SWEEP(BM_multicast, 4148);
VANDREL_MULTICAST_SWEEP(BM_multicast_copy, 4148);

// ---------------------------------------------------------------------------
// Patches, finalize, offsets and the event horizon, on planned rows
// ---------------------------------------------------------------------------

struct PlannedRows {
    // The three vectors run in parallel: index i in each belongs to point job i. Code that adds to
    // one must add to the others.
    std::vector<ExchangeRow> senders;
    std::vector<ExchangeRow> receivers;  // patchable point-to-point receiver rows
    // The receiver rows after finalize_point_receiver with their own job's sender. They are the
    // input of the receiver address patch and also the data that the finalize twin copies.
    std::vector<ExchangeRow> executable_receivers;
};

// The lambda initializes a function-local static, so the jobs are planned and finalized once and
// the benchmarks share the rows read-only. Both dereferences require that each job can be planned
// and finalized.
const PlannedRows& planned_rows() {
    static const PlannedRows rows = [] {
        PlannedRows made;
        for (const bench::PointJob& job : bench::point_jobs()) {
            const Plan plan = *c600().point_to_point(job.sender, job.receiver, job.count);
            made.senders.push_back(plan.sender);
            made.receivers.push_back(plan.receiver);
            made.executable_receivers.push_back(*finalize_point_receiver(plan.receiver, job.sender));
        }
        return made;
    }();
    return rows;
}

// An in-place edit of a row: the row is refreshed from its planned form first, in the
// operation and in its twin alike, and the twin then writes the row once more.
template <class Edit>
void edit_rows(benchmark::State& state, const std::vector<ExchangeRow>& rows, Edit&& edit) {
    // One row is reused across iterations, so the loop does no allocation and the edits hit the
    // same storage each time.
    ExchangeRow row{};
    std::size_t index = 0;
    for (auto _ : state) {
        const ExchangeRow& source = rows[index++ % bench::JOBS];
        // Without this refresh an edit would be applied to a row already edited in the previous
        // iteration, and offsets or patches would pile up.
        row = source;
        // The callback returns a bool that feeds DoNotOptimize, which makes the outcome of the
        // edit a used value. A false result is not reported.
        benchmark::DoNotOptimize(edit(row, source));
        // A compiler barrier at the end of the iteration: writes to memory that other code could
        // see may not be postponed past it.
        benchmark::ClobberMemory();
    }
    per_call(state, 1, sizeof(ExchangeRow));
}

// Runs through the same edit_rows loop as the real edits, so the refresh and the index arithmetic
// are charged to both sides. The callback returns true to match the bool of the real edits.
void twin_edit(benchmark::State& state, const std::vector<ExchangeRow>& rows) {
    edit_rows(state, rows, [](ExchangeRow& row, const ExchangeRow& source) {
        bench::copy_row_into(row, source);
        return true;
    });
}

void BM_patch_sender_address(benchmark::State& state) {
    // has_value() reduces the result to the bool that edit_rows consumes; the patched row itself
    // is the output being measured.
    edit_rows(state, planned_rows().senders,
              [](ExchangeRow& row, const ExchangeRow&) { return patch_sender_address(row, 0x52040).has_value(); });
}
void BM_patch_sender_address_copy(benchmark::State& state) { twin_edit(state, planned_rows().senders); }
BENCHMARK(BM_patch_sender_address);
BENCHMARK(BM_patch_sender_address_copy);

void BM_patch_receiver_address(benchmark::State& state) {
    // Uses the finalized receiver rows and not those straight from the planner. The twin below
    // takes the same vector.
    edit_rows(state, planned_rows().executable_receivers,
              [](ExchangeRow& row, const ExchangeRow&) { return patch_receiver_address(row, 0x53080).has_value(); });
}
void BM_patch_receiver_address_copy(benchmark::State& state) { twin_edit(state, planned_rows().executable_receivers); }
BENCHMARK(BM_patch_receiver_address);
BENCHMARK(BM_patch_receiver_address_copy);

void BM_offset_plan(benchmark::State& state) {
    // The offset is constant, and since edit_rows restores the row first, each call shifts a
    // planned row by 600000 once and not by a growing sum.
    edit_rows(state, planned_rows().senders,
              [](ExchangeRow& row, const ExchangeRow&) { return offset_plan(row, 600000).has_value(); });
}
void BM_offset_plan_copy(benchmark::State& state) { twin_edit(state, planned_rows().senders); }
BENCHMARK(BM_offset_plan);
BENCHMARK(BM_offset_plan_copy);

void BM_finalize_point_receiver(benchmark::State& state) {
    const auto& rows = planned_rows().receivers;
    std::size_t index = 0;
    for (auto _ : state) {
        // Returns a new row and leaves the shared source untouched, so no refresh is needed and
        // edit_rows is not used. The second argument is fixed at 260, unlike the per-job sender
        // used for the prepared rows.
        auto row = finalize_point_receiver(rows[index++ % bench::JOBS], 260);
        benchmark::DoNotOptimize(row);
    }
    per_call(state, 1, sizeof(ExchangeRow));
}
void BM_finalize_point_receiver_copy(benchmark::State& state) {
    // Copies rows that are already finalized, so the twin writes rows in the form the operation
    // produces.
    const auto& rows = planned_rows().executable_receivers;
    std::size_t index = 0;
    for (auto _ : state) {
        auto row = bench::copy_row(rows[index++ % bench::JOBS]);
        benchmark::DoNotOptimize(row);
    }
    per_call(state, 1, sizeof(ExchangeRow));
}
BENCHMARK(BM_finalize_point_receiver);
BENCHMARK(BM_finalize_point_receiver_copy);

// ---------------------------------------------------------------------------
// Program builder: per appended row, 10 to 10,000 rows
// ---------------------------------------------------------------------------

// The program the builder makes of `rows`, and how many words each append added.
struct BuiltProgram {
    // After a complete build the counts in appended add up to words.size(), which lets the copy
    // twin cut words into the same pieces.
    std::vector<std::uint32_t> words;
    std::vector<std::size_t> appended;
};

// Builds the program once, untimed. It stops at the first refused row, so appended being shorter
// than rows is the sign of a refusal that BM_program_builder tests for.
BuiltProgram build_reference(const std::vector<ExchangeRow>& rows) {
    PlanProgramBuilder builder;
    BuiltProgram built;
    std::size_t before = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // Row i is scheduled at i * ROW_SPACING, so the times rise evenly with the index. The
        // timed loop uses the same expression and so yields the same program.
        if (!builder.append_scheduled_row_at(rows[index], static_cast<std::uint32_t>(index) * bench::ROW_SPACING)) {
            break;
        }
        // The builder exposes only its running total here, so the size of one append is a
        // difference: a total going from 5 to 9 words records 4. The total must be saved after
        // this line, not before.
        built.appended.push_back(builder.words().size() - before);
        before = builder.words().size();
    }
    // Copies the words out, because the builder is destroyed when the function returns.
    built.words.assign(builder.words().begin(), builder.words().end());
    return built;
}

void BM_program_builder(benchmark::State& state) {
    const auto rows = bench::program_rows(static_cast<std::size_t>(state.range(0)));
    const BuiltProgram reference = build_reference(rows);
    // Checked before timing, since the timed loop ignores the outcome of its appends and would
    // otherwise measure a program with rows left out.
    if (reference.appended.size() != rows.size()) {
        state.SkipWithError("a row was refused");
    }
    for (auto _ : state) {
        // A new builder in each iteration, so growing its storage from empty is part of the
        // measured time, as it is for the vector in the twin.
        PlanProgramBuilder builder;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            benchmark::DoNotOptimize(
                builder.append_scheduled_row_at(rows[index], static_cast<std::uint32_t>(index) * bench::ROW_SPACING));
        }
        // Hands the compiler the finished buffer, so the appended words count as used.
        benchmark::DoNotOptimize(builder.words().data());
    }
    per_call(state, rows.size(), reference.words.size() * sizeof(std::uint32_t));
    state.SetComplexityN(state.range(0));
}
void BM_program_builder_copy(benchmark::State& state) {
    const auto rows = bench::program_rows(static_cast<std::size_t>(state.range(0)));
    const BuiltProgram reference = build_reference(rows);
    for (auto _ : state) {
        // Starts empty and appends piece by piece without reserving, which imitates the builder's
        // growth; one single block copy would be an unfairly cheap baseline.
        std::vector<std::uint32_t> words;
        std::size_t at = 0;
        for (const std::size_t size : reference.appended) {
            // The running offset selects each row's words: sizes 3 and 4 give the ranges 0..2 and
            // 3..6. Adding the size after the copy keeps the pieces adjacent and in order.
            bench::append_words(words, std::span(reference.words).subspan(at, size));
            at += size;
        }
        benchmark::DoNotOptimize(words.data());
    }
    per_call(state, rows.size(), reference.words.size() * sizeof(std::uint32_t));
    state.SetComplexityN(state.range(0));
}
// The fit is against the row count set by SetComplexityN, so the reported coefficient is a time
// per appended row.
BENCHMARK(BM_program_builder)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);
BENCHMARK(BM_program_builder_copy)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

// The event horizon of a 10,000-row program; its twin copies the words it reads.
void BM_plan_event_cycles(benchmark::State& state) {
    // The program is built before timing, so the loop measures just the scan over its words.
    const BuiltProgram program = build_reference(bench::program_rows(10000));
    for (auto _ : state) {
        benchmark::DoNotOptimize(plan_event_cycles(program.words));
    }
    // Items and bytes both describe the words read here, not the size of a result, so the rates
    // match those of the twin that copies these words.
    per_call(state, program.words.size(), program.words.size() * sizeof(std::uint32_t));
}
void BM_plan_event_cycles_copy(benchmark::State& state) {
    const BuiltProgram program = build_reference(bench::program_rows(10000));
    for (auto _ : state) {
        auto words = bench::copy_words(program.words);
        benchmark::DoNotOptimize(words);
    }
    per_call(state, program.words.size(), program.words.size() * sizeof(std::uint32_t));
}
BENCHMARK(BM_plan_event_cycles);
BENCHMARK(BM_plan_event_cycles_copy);

// ---------------------------------------------------------------------------
// Host transfer planners: per chunk, 64 bytes to the largest transfers
// ---------------------------------------------------------------------------

// Tile to host: host offset 0x1000 + 64 keeps the chunks long; tile memory from 0.
void BM_plan_tile_to_host(benchmark::State& state) {
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    // This untimed call checks the arguments and also supplies the number of chunks, which the
    // benchmark does not derive from the byte count itself.
    const auto chunks = plan_tile_to_host(260, 0, 0x1040, bytes);
    require(state, chunks);
    for (auto _ : state) {
        auto plan = plan_tile_to_host(260, 0, 0x1040, bytes);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, chunks->size(), chunks->size() * sizeof(HostTransferChunk));
    // The fit uses chunks and not bytes, because the output grows by whole chunks and two sizes
    // may need the same number of them.
    state.SetComplexityN(static_cast<std::int64_t>(chunks->size()));
}
void BM_plan_tile_to_host_copy(benchmark::State& state) {
    // The chunk list is made once with the arguments of the timed planner, so both sides produce
    // lists of equal length.
    const auto chunks = *plan_tile_to_host(260, 0, 0x1040, static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto plan = bench::copy_chunks(chunks);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, chunks.size(), chunks.size() * sizeof(HostTransferChunk));
    state.SetComplexityN(static_cast<std::int64_t>(chunks.size()));
}
// Range takes both ends and the powers of the multiplier between them, so the sizes are 64, 256,
// 4096, 65536, 1 MiB, 16 MiB and 64 MiB, not 64 times powers of 16.
BENCHMARK(BM_plan_tile_to_host)->RangeMultiplier(16)->Range(64, 64 << 20)->Complexity(benchmark::oN);
BENCHMARK(BM_plan_tile_to_host_copy)->RangeMultiplier(16)->Range(64, 64 << 20)->Complexity(benchmark::oN);

// Host to tile: the whole 16 KiB host window is the largest transfer it accepts.
void BM_plan_host_to_tile(benchmark::State& state) {
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    // The transfer starts at the beginning of the window, since a later start would leave less
    // than the 16 KiB that the largest run needs.
    const auto chunks = plan_host_to_tile(260, HOST_WINDOW_BEGIN, 0x1040, bytes);
    require(state, chunks);
    for (auto _ : state) {
        auto plan = plan_host_to_tile(260, HOST_WINDOW_BEGIN, 0x1040, bytes);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, chunks->size(), chunks->size() * sizeof(HostTransferChunk));
    state.SetComplexityN(static_cast<std::int64_t>(chunks->size()));
}
void BM_plan_host_to_tile_copy(benchmark::State& state) {
    const auto chunks = *plan_host_to_tile(260, HOST_WINDOW_BEGIN, 0x1040, static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto plan = bench::copy_chunks(chunks);
        benchmark::DoNotOptimize(plan);
    }
    per_call(state, chunks.size(), chunks.size() * sizeof(HostTransferChunk));
    state.SetComplexityN(static_cast<std::int64_t>(chunks.size()));
}
// The multiplier 4 gives 64, 256, 1024, 4096 and 16384 bytes, the last being the full window.
BENCHMARK(BM_plan_host_to_tile)->RangeMultiplier(4)->Range(64, 16 << 10)->Complexity(benchmark::oN);
BENCHMARK(BM_plan_host_to_tile_copy)->RangeMultiplier(4)->Range(64, 16 << 10)->Complexity(benchmark::oN);

// ---------------------------------------------------------------------------
// Host programs and wrappers
// ---------------------------------------------------------------------------

std::size_t program_bytes(const TileToHostProgram& program) {
    // Both parts consist of 32-bit words, so 10 instructions and 6 packet words count as 64 bytes.
    return (program.instructions.size() + program.packet_words.size()) * sizeof(std::uint32_t);
}

// Takes a callable without arguments that returns a result holding a program. It is called once
// untimed for the check and the byte count, then once per iteration, so it must give the same
// program every time.
template <class Assemble>
void assembler(benchmark::State& state, Assemble&& assemble) {
    const auto made = assemble();
    require(state, made);
    // require() does not return from here, and the byte count after the loop dereferences the
    // result, so a failed call has to leave now.
    if (!made) {
        return;
    }
    for (auto _ : state) {
        auto program = assemble();
        benchmark::DoNotOptimize(program);
    }
    per_call(state, 1, program_bytes(*made));
}
template <class Assemble>
void assembler_copy(benchmark::State& state, Assemble&& assemble) {
    // The callable runs once here, and the loop copies its program. The dereference requires that
    // the assembly succeeds for the registered sizes.
    const TileToHostProgram made = *assemble();
    for (auto _ : state) {
        auto program = bench::copy_program(made);
        benchmark::DoNotOptimize(program);
    }
    per_call(state, 1, program_bytes(made));
}

auto host_to_tile_target(benchmark::State& state) {
    // The size is captured by value when the callable is made, so the timed call does not go back
    // to the benchmark state.
    return [bytes = static_cast<std::uint32_t>(state.range(0))] {
        return assemble_host_to_tile_target_program(260, HOST_WINDOW_BEGIN, 0x1040, bytes, 0x60000);
    };
}
// The operation and its twin get their callable from the same factory, so they cannot drift apart
// in arguments or program size.
void BM_host_to_tile_target(benchmark::State& state) { assembler(state, host_to_tile_target(state)); }
void BM_host_to_tile_target_copy(benchmark::State& state) { assembler_copy(state, host_to_tile_target(state)); }
BENCHMARK(BM_host_to_tile_target)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_host_to_tile_target_copy)->Arg(64)->Arg(1024)->Arg(16384);

auto tile_to_host_target(benchmark::State& state) {
    // Built like host_to_tile_target, with the size captured up front and the remaining arguments
    // fixed, so the runs differ in transfer size alone.
    return [bytes = static_cast<std::uint32_t>(state.range(0))] {
        return assemble_tile_to_host_target_program(260, 0x40000, 0x1040, bytes, 0x60000, 0x50020);
    };
}
void BM_tile_to_host_target(benchmark::State& state) { assembler(state, tile_to_host_target(state)); }
void BM_tile_to_host_target_copy(benchmark::State& state) { assembler_copy(state, tile_to_host_target(state)); }
BENCHMARK(BM_tile_to_host_target)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_tile_to_host_target_copy)->Arg(64)->Arg(1024)->Arg(16384);

std::vector<std::uint16_t> xreq_targets(std::size_t size) {
    std::vector<std::uint16_t> targets;
    for (std::size_t index = 0; index < size; ++index) {
        // Takes the first `size` entries of the logical-to-physical table, so `size` must not
        // exceed its length; the largest registered value is 1472.
        targets.push_back(c600().logical_to_physical()[index]);
    }
    return targets;
}
auto xreq(benchmark::State& state) {
    // The target list is built while the lambda is created and kept in its capture, so the timed
    // call assembles the program without rebuilding the list.
    return [targets = xreq_targets(static_cast<std::size_t>(state.range(0)))] {
        return assemble_host_xreq_program_for_targets(targets, 0x60000);
    };
}
void BM_xreq(benchmark::State& state) {
    assembler(state, xreq(state));
    // Set here because the shared assembler loop does not know which argument, if any, its program
    // grows with; for this one it is the number of targets.
    state.SetComplexityN(state.range(0));
}
void BM_xreq_copy(benchmark::State& state) {
    assembler_copy(state, xreq(state));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_xreq)->Arg(1)->Arg(8)->Arg(64)->Arg(736)->Arg(1472)->Complexity(benchmark::oN);
BENCHMARK(BM_xreq_copy)->Arg(1)->Arg(8)->Arg(64)->Arg(736)->Arg(1472)->Complexity(benchmark::oN);

auto command_read() {
    // No argument varies, so the lambda captures nothing and the benchmark is registered without
    // sizes.
    return [] { return assemble_host_command_read_program(0x60000, 0x50000, 0x4000); };
}
void BM_command_read(benchmark::State& state) { assembler(state, command_read()); }
void BM_command_read_copy(benchmark::State& state) { assembler_copy(state, command_read()); }
BENCHMARK(BM_command_read);
BENCHMARK(BM_command_read_copy);

// The wrappers frame a target program of the given transfer size.
std::vector<std::uint32_t> operation(benchmark::State& state) {
    // Keeps just the instruction words of the program. The return copies them into a vector of
    // their own before the temporary result is destroyed.
    return assemble_host_to_tile_target_program(260, HOST_WINDOW_BEGIN, 0x1040,
                                                static_cast<std::uint32_t>(state.range(0)), 0x60000)
        ->instructions;
}
void BM_wrap_host_target_operation(benchmark::State& state) {
    const auto body = operation(state);
    // Wrapped once before timing to learn the framed length, which is the body plus whatever the
    // wrapper adds. The byte count below needs the framed length, not that of the body.
    const auto framed = wrap_host_target_operation(260, body);
    for (auto _ : state) {
        auto words = wrap_host_target_operation(260, body);
        benchmark::DoNotOptimize(words);
    }
    per_call(state, 1, framed->size() * sizeof(std::uint32_t));
}
void BM_wrap_host_target_operation_copy(benchmark::State& state) {
    // The twin copies the already framed words, so it writes as many bytes as the wrapper
    // produces.
    const auto framed = *wrap_host_target_operation(260, operation(state));
    for (auto _ : state) {
        auto words = bench::copy_words(framed);
        benchmark::DoNotOptimize(words);
    }
    per_call(state, 1, framed.size() * sizeof(std::uint32_t));
}
BENCHMARK(BM_wrap_host_target_operation)->Arg(64)->Arg(16384);
BENCHMARK(BM_wrap_host_target_operation_copy)->Arg(64)->Arg(16384);

void BM_wrap_combined_host_operation(benchmark::State& state) {
    const auto body = operation(state);
    // Same scheme as the plain wrapper, with one more fixed argument that must match the timed
    // call and the twin for the sizes to agree.
    const auto framed = wrap_combined_host_operation(260, body, 0x60100);
    for (auto _ : state) {
        auto words = wrap_combined_host_operation(260, body, 0x60100);
        benchmark::DoNotOptimize(words);
    }
    per_call(state, 1, framed->size() * sizeof(std::uint32_t));
}
void BM_wrap_combined_host_operation_copy(benchmark::State& state) {
    const auto framed = *wrap_combined_host_operation(260, operation(state), 0x60100);
    for (auto _ : state) {
        auto words = bench::copy_words(framed);
        benchmark::DoNotOptimize(words);
    }
    per_call(state, 1, framed.size() * sizeof(std::uint32_t));
}
BENCHMARK(BM_wrap_combined_host_operation)->Arg(64)->Arg(16384);
BENCHMARK(BM_wrap_combined_host_operation_copy)->Arg(64)->Arg(16384);

}  // namespace

// Expands to the main function that parses the benchmark flags and runs what was registered. It
// stands outside the unnamed namespace because main must be a global function.
BENCHMARK_MAIN();
