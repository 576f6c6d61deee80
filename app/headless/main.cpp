#include <cstdlib>
#include <iostream>

#include "app/headless/headless_host.hpp"

int main(int argc, char** argv) {
    auto options = quorvel::HeadlessHostOptions::parse(argc, argv);
    if (options.showHelp) {
        std::cout << "usage: quorvel-host-headless [--headless] [--background] [OPTIONS]\n"
                     "       quorvel-host-headless VERB [ARGUMENTS]\n"
                     "  --headless               run the host services without a window\n"
                     "  --usbmux-socket PATH     the USB multiplexing service's socket\n"
                     "  --typed-address-port N   dial typed addresses at port N\n"
                     "  --command-socket PATH    the command socket (default\n"
                     "                           $XDG_RUNTIME_DIR/quorvel-host.sock)\n"
                     "verbs, sent to the running host: receivers, connect ADDRESS,\n"
                     "  connect-nearby N, usb N, code DIGITS, cancel, disconnect UUID|all\n";
        return 0;
    }
    if (!options.problem.empty()) {
        std::cerr << "quorvel-host: " << options.problem << "\n";
        return 2;
    }
    for (const auto& argument : options.unknownArguments) {
        std::cerr << "quorvel-host: unknown argument " << argument << "\n";
        return 2;
    }
    if (!options.command.empty()) {
        return quorvel::forwardHostCommand(options, std::cout, std::cerr);
    }
    return quorvel::runHeadlessHost(options, std::cout, std::cerr);
}
