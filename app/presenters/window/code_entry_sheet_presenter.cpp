/*
 * Builds the code entry sheet from the snapshot, letting the pairing code parser itself decide
 * whether the text can be confirmed.
 */
#include "app/presenters/window/code_entry_sheet_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_error.hpp"

namespace quorvel {

namespace {

bool parses(std::string_view text) {
    // The parser reports bad text by throwing; a PairingError becomes false, while another
    // exception type would pass through.
    try {
        PairingCode::parse(text);
        return true;
    } catch (const PairingError&) {
        return false;
    }
}

}  // namespace

CodeEntrySheetPresentation presentCodeEntrySheet(const HostWindowSnapshot& snapshot) {
    CodeEntrySheetPresentation out;
    out.pairingCode = snapshot.state.pairingCode;
    out.confirmEnabled = snapshot.hasActivePairing && parses(out.pairingCode);
    out.status = snapshot.state.statusMessage;
    return out;
}

}  // namespace quorvel
