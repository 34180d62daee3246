#pragma once

#include <string>
#include <vector>

// A source's video cut into pieces for encoders that convert one file on several cores:
// the first video stream's packets copied as they are (NUT), each piece from a keyframe
// on, the pieces about equally long, each with its time stamps from 0; and the first sound
// stream alone, its packets and times as they are, for adding once to the joined result.
// Each piece starts at a frame whose number is a multiple of `step`, so a result that keeps
// every step-th frame keeps the same frames as from the whole source.
//
// Only frames stored in the order they are shown can be cut so: a piece then holds every
// frame it shows, and each encoder takes them at the steady rate the whole file has.
struct VideoSplit {
    enum class End { Split, Unsuitable, Failed };
    End end = End::Failed;
    std::string reason;  // why it is unsuitable, or failed
};

// Cuts the source open as `source` into pieces written to `pieces` (as many as given) and
// its sound to `sound` (nothing there when it has none).
VideoSplit SplitSource(int source, int sound, const std::vector<int>& pieces, int step);
