#pragma once

#include <ostream>

namespace quorvel {

// The room demo's second act, on virtual time in this process: four
// speakers along a shallow arc and a listening device in front of them,
// each with latencies, clock errors, noise and reflections of its own, are
// ranged pair by pair, both ways twice, by the tool's host half and the
// receivers' halves. It prints the distance matrix, the order along the
// line, both mirror images of the speaker layout and the listener's
// position, each beside the room's truth (moved into the solution's frame),
// and returns 0 when the layout lies within 3 cm RMS and the listener
// within 5 cm of it, else 1.
int runRoomGeometryAct(std::ostream& out);

}  // namespace quorvel
