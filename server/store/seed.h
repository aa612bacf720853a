// The sample list that a new database starts with, written through the
// store's public operations.
#pragma once

#include "result.h"
#include "store.h"

namespace qm {

// The meta key that marks a database as having had its start-up data: the
// sample list, or an import.
constexpr const char* kSeededKey = "seeded";

// Writes the sample list unless the `seeded` marker is set or an active list
// exists, then sets the marker. An error from writing the list is returned
// and the marker is not set.
Status seedIfNeeded(Store& store);

// Writes the sample list "示例列表": five fields and three items, their times
// taken from one reading of the clock.
Status createTemplateList(Store& store);

}  // namespace qm
