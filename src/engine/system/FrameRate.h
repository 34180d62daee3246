#pragma once

#include <QString>

// The rate at which a source's video frames follow each other, learnt from the frames'
// own time stamps by libavformat's stream probe (the library the encoder is built on). The
// average a Windows Media header declares is often far off (7.9 fps for a 30-fps stream),
// so it is not trusted. An AVI needs one constant rate: given the source's, the encoder
// keeps every frame in its place.
//
// The answer is an encoder argument: an exact rational for the usual rates ("30000/1001",
// "25"), the learnt rate where it is another constant one, "60" (which keeps every frame
// of anything up to 60 fps) where the frames keep no constant rate, and "23.976" only where
// nothing can be learnt.
QString FrameRateArgument(int sourceFd);
