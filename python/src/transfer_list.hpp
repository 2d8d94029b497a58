// The transfer list shared by the compiler's bindings and the workload generators.
#pragma once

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

}  // namespace vandrel::python
