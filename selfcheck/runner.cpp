/*
 * Turns a table of plain functions into GoogleTest tests, runs the chosen ones and prints its own
 * report. run_checks answers help requests, lets GoogleTest take its flags, reads what is left,
 * then registers the cases while building a filter from the matching names. CaseTest carries each
 * function into the framework, and Reporter replaces the default printer, gathering messages
 * during a case and totals across the run. Filter and listener must both be in place before
 * RUN_ALL_TESTS.
 */
#include "runner.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace vandrel::selfcheck {
namespace {

constexpr std::string_view SUITE = "tests";

// Adapts a plain function to a test body. GoogleTest creates one through the registered factory
// for each run of a case and deletes it afterwards.
class CaseTest : public ::testing::Test {
public:
    explicit CaseTest(void (*entry)()) : entry_(entry) {}
    void TestBody() override { entry_(); }

private:
    void (*entry_)();
};

// Reports every case under its registered name, with the messages of its failed
// assertions, and closes with the counts.
class Reporter : public ::testing::EmptyTestEventListener {
public:
    Reporter(std::ostream& out, std::size_t selected, std::size_t filtered_out)
        : out_(out), selected_(selected), filtered_out_(filtered_out) {}

    void OnTestProgramStart(const ::testing::UnitTest& /*unit_test*/) override {
        out_ << "running " << selected_ << (selected_ == 1 ? " check case" : " check cases") << '\n';
    }

    // Messages belong to one case; without the reset, a later failure would print those of earlier
    // cases too.
    void OnTestStart(const ::testing::TestInfo& /*info*/) override { messages_.clear(); }

    // Keeps fatal and non-fatal failures and drops success and skip records. Printing waits for
    // OnTestEnd, so the messages follow the case's result line.
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) {
            return;
        }
        std::string message;
        if (result.file_name() != nullptr) {
            message += result.file_name();
            message += ':';
            message += std::to_string(result.line_number());
            message += ": ";
        }
        message += result.message();
        messages_.push_back(std::move(message));
    }

    // GoogleTest counts a case as skipped only if nothing in it failed, so one that both skips and
    // fails lands in the last branch.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const std::string name = std::string(CASE_PREFIX) + info.name();
        const ::testing::TestResult& result = *info.result();
        if (result.Skipped()) {
            ++ignored_;
            out_ << "test " << name << " ... ignored\n";
        } else if (result.Passed()) {
            ++passed_;
            out_ << "test " << name << " ... ok\n";
        } else {
            ++failed_;
            failed_names_.push_back(name);
            out_ << "test " << name << " ... FAILED\n";
            for (const std::string& message : messages_) {
                out_ << "    " << indent(message) << '\n';
            }
        }
    }

    void OnTestProgramEnd(const ::testing::UnitTest& /*unit_test*/) override {
        if (!failed_names_.empty()) {
            out_ << "\nfailures:\n";
            for (const std::string& name : failed_names_) {
                out_ << "    " << name << '\n';
            }
        }
        // Only failures decide the verdict; a run with ignored cases still reads ok.
        out_ << "\ncheck result: " << (failed_ == 0 ? "ok" : "FAILED") << ". " << passed_ << " passed; " << failed_
             << " failed; " << ignored_ << " ignored; " << filtered_out_ << " filtered out\n";
        out_.flush();
    }

private:
    // Indents the lines after the first, whose indent the caller writes: "a\nb" gets four spaces
    // before b.
    static std::string indent(const std::string& text) {
        std::string indented;
        for (const char c : text) {
            indented += c;
            if (c == '\n') {
                indented += "    ";
            }
        }
        return indented;
    }

    std::ostream& out_;
    std::size_t selected_;
    std::size_t filtered_out_;
    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    std::size_t ignored_ = 0;
    std::vector<std::string> messages_;
    std::vector<std::string> failed_names_;
};

void print_usage(std::ostream& out, const char* program) {
    out << "usage: " << program << " [--list] [--help] [FILTER]\n"
        << "Runs the self-check cases; FILTER selects the cases whose name contains it.\n"
        << "GoogleTest's --gtest_* flags are accepted as well.\n";
}

}  // namespace

int run_checks(int argc, char** argv, std::span<const CheckCase> cases) {
    const char* program = argc > 0 ? argv[0] : "vandrel-selfcheck";
    // This scan comes before InitGoogleTest, which would otherwise claim the help flags for its
    // own help text. Help also wins over arguments that would be usage errors.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(std::cout, program);
            return 0;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);

    bool list = false;
    std::string_view filter;
    bool have_filter = false;
    // InitGoogleTest has removed the flags it recognized and lowered argc, so a remaining dash
    // argument other than --list is an error.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--list") {
            list = true;
        } else if (arg.starts_with("-") || have_filter) {
            std::cerr << program << ": unexpected argument '" << arg << "'\n";
            print_usage(std::cerr, program);
            return 2;
        } else {
            filter = arg;
            have_filter = true;
        }
    }

    std::string gtest_filter;
    std::size_t selected = 0;
    for (const CheckCase& check : cases) {
        // Names must start with CASE_PREFIX. "tests::encodes_supervisor_send_fields" is registered
        // as suite "tests" plus the bare case name, and Reporter puts the prefix back.
        const std::string short_name(check.name.substr(CASE_PREFIX.size()));
        ::testing::RegisterTest(std::string(SUITE).c_str(), short_name.c_str(), nullptr, nullptr, check.file,
                                check.line, [entry = check.entry]() -> CaseTest* { return new CaseTest(entry); });
        // Without FILTER the view is empty and matches every name. Unselected cases are registered
        // too, but stay out of the filter.
        if (!check.name.contains(filter)) {
            continue;
        }
        if (list) {
            std::cout << check.name << '\n';
        }
        ++selected;
        if (!gtest_filter.empty()) {
            gtest_filter += ':';
        }
        gtest_filter.append(SUITE).append(".").append(short_name);
    }
    if (list) {
        return 0;
    }
    // Selection is by substring of the registered name; the explicit list also keeps a
    // --gtest_filter from widening it.
    GTEST_FLAG_SET(filter, selected == 0 ? std::string("-*") : gtest_filter);

    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Release hands ownership to the caller, hence the delete; with the default printer left in,
    // each result would appear twice.
    delete listeners.Release(listeners.default_result_printer());
    // The listener list owns the reporter from here. With 25 cases and the filter "multicast", 2
    // are selected and 23 filtered out.
    listeners.Append(new Reporter(std::cout, selected, cases.size() - selected));
    return RUN_ALL_TESTS() == 0 ? 0 : 1;
}

}  // namespace vandrel::selfcheck
