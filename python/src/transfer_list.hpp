// The transfer list shared by the compiler's bindings and the workload generators.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

#include "vandrel/compile.hpp"

namespace vandrel::python {

// A transfer list in the compiler's own form, made once and never changed afterwards, so
// that compiles may read it with the GIL released, from several threads at once.
class TransferList {
public:
    explicit TransferList(std::vector<Transfer> transfers)
        : transfers_(std::make_shared<const std::vector<Transfer>>(std::move(transfers))) {}
    [[nodiscard]] const std::vector<Transfer>& get() const noexcept { return *transfers_; }

private:
    std::shared_ptr<const std::vector<Transfer>> transfers_;
};

// Transfers from Transfer records, dicts with the fields of a pattern file (numbers as ints
// or as decimal or 0x hexadecimal strings) or objects with those attributes; a field at
// fault raises naming it ("transfers[3].count: ...").
std::vector<Transfer> to_transfers(pybind11::handle value);
// A TransferList as it is; anything else converted by to_transfers.
TransferList transfer_list(pybind11::handle value);
// The parts (each a TransferList, or transfers converted by to_transfers) as one, each
// part's after entries renumbered by the transfers before it (workloads::join); an entry
// outside its own part raises WorkloadError of kind "Join".
TransferList joined(pybind11::handle parts);

}  // namespace vandrel::python
