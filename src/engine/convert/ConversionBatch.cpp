#include "ConversionBatch.h"

#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

ConversionBatch::ConversionBatch() : placedList_(PlacedResultList::Make()) {}

ConversionBatch::~ConversionBatch() {
    CloseFile(placedList_);
}
