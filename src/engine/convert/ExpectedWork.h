#pragma once

#include <QString>

// How much work `source` is for the encoder, as its header tells: its playing time times
// its picture's size. Negative when it does not tell (a live capture, no video, no ASF
// file, not readable). Reading the header leaves the file's access time as it was, where
// the system allows, so that a result can still take it.
double ExpectedWork(const QString& source);
