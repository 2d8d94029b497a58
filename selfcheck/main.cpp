// The self-check program: runs the library's check cases and exits 0 only when every
// selected case passed. It installs no diagnostic receiver, so planner events are dropped.
#include "registry.hpp"
#include "runner.hpp"

int main(int argc, char** argv) { return vandrel::selfcheck::run_checks(argc, argv, vandrel::selfcheck::registry()); }
