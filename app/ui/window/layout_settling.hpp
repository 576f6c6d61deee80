#pragma once

namespace quorvel {

// Runs the layout requests that applying a presentation posted, level by
// level, until the nested layouts agree: a section whose text grew is given
// its new height for its width (and its scroll area resizes the page) before
// anything is painted, instead of one nesting level per event round with a
// frame drawn in between whose cards are shorter than their content. Rounds
// stop at the first that delivered nothing. The first call installs, for the
// application's lifetime, the filter that runs every layout request: a level
// whose hints did not move is laid out without laying out the levels above
// it again. GUI thread only.
void settleLayouts();

}  // namespace quorvel
