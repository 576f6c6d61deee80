#include <cstdlib>
#include <iostream>

#include "app/headless/headless_host.hpp"

int main(int argc, char** argv) {
    auto options = quorvel::HeadlessHostOptions::parse(argc, argv);
    if (options.showHelp) {
        std::cout << "usage: quorvel-host-headless [--headless] [--background]\n"
                     "  --headless  run the host services without a window\n";
        return 0;
    }
    for (const auto& argument : options.unknownArguments) {
        std::cerr << "quorvel-host: unknown argument " << argument << "\n";
        return 2;
    }
    return quorvel::runHeadlessHost(std::cout, std::cerr);
}
