#pragma once

// Long work lets the application handle pending events (and other handlers run) here.
// Events are handled at most every millisecond: often enough that the window never feels
// busy, rarely enough that a walk over thousands of folders is not spent asking for events.
void YieldToEventLoop();
