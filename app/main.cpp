/*
 * Hands the process to run and exits with 0 once it returns.
 */
#include "qa/app/start.hpp"

int main() {
    qa::app::run();
    return 0;
}
