#include <cstdlib>
#include <iostream>

#include "app/headless/headless_host.hpp"
#include "core/runtime/blocking_worker.hpp"

int main(int argc, char** argv) {
    auto options = quorvel::HeadlessHostOptions::parse(argc, argv);
    if (options.showHelp) {
        quorvel::writeHeadlessHelp(std::cout);
        return 0;
    }
    if (!options.problem.empty()) {
        std::cerr << "quorvel-host: " << options.problem << "; see quorvel-host-headless --help\n";
        return 2;
    }
    for (const auto& argument : options.unknownArguments) {
        std::cerr << "quorvel-host: unknown option " << argument
                  << "; see quorvel-host-headless --help\n";
        return 2;
    }
    if (!options.command.empty()) {
        return quorvel::forwardHostCommand(options, std::cout, std::cerr);
    }
    const int status = quorvel::runHeadlessHost(options, std::cout, std::cerr);
    // Everything the host made is gone; a job it left to a worker (a code's
    // key stretching) finishes before the process tears down what it uses.
    quorvel::BlockingWorker::waitForJobsInFlight(std::chrono::seconds(3));
    return status;
}
