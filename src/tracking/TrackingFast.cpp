#include "tracking/Tracking.h"

bool InitialSearch(WorkingState &ws, int lower, int upper) { return InitialSearchReference(ws, lower, upper); }

FoundEllipse SearchNearTrack(const WorkingState &ws) { return SearchNearTrackReference(ws); }
