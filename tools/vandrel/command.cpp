/*
 * Delivers a command's output and reports failures as `Refused`. Files go through a scratch file
 * that is renamed over the target, so a failed write leaves an existing target as it was.
 */
#include "command.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace vandrel::tool {

void write_output(const std::string& path, const std::function<void(std::ostream&)>& write) {
    if (path == "-") {
        write(std::cout);
        finish_standard_output();
        return;
    }
    const std::filesystem::path target(path);
    std::filesystem::path scratch = target;
    scratch += ".partial";
    {
        std::ofstream file(scratch, std::ios::binary | std::ios::trunc);
        if (file) {
            write(file);
            // Closing flushes the buffer, so a late error, such as a full disk, shows in the check
            // below, before the rename.
            file.close();
        }
        if (!file) {
            // The overload with an error code does not throw, so a failed removal cannot replace
            // the refusal.
            std::error_code ignored;
            std::filesystem::remove(scratch, ignored);
            throw Refused{"cannot write " + path};
        }
    }
    std::error_code renamed;
    std::filesystem::rename(scratch, target, renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
        throw Refused{"cannot write " + path + ": " + renamed.message()};
    }
}

void note_standard_input(const std::string& what, const std::string& instead) {
    if (isatty(STDIN_FILENO) != 0) {
        std::cerr << "vandrel: reading " << what << " from standard input (end it with Ctrl-D; or give " << instead
                  << ")\n";
    }
}

void finish_standard_output() {
    std::cout.flush();
    if (!std::cout) {
        throw Refused{"cannot write standard output"};
    }
}

}  // namespace vandrel::tool
