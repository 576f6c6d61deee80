#pragma once

namespace quorvel {

// Runs the layout requests that applying a presentation posted, level by
// level, until the nested layouts agree: a section whose text grew is given
// its new height for its width (and its scroll area resizes the page) before
// anything is painted, instead of one nesting level per event round with a
// frame drawn in between whose cards are shorter than their content. GUI
// thread only.
void settleLayouts();

}  // namespace quorvel
