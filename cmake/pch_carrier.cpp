// Carries the precompiled header of a layer; it has no code of its own.
