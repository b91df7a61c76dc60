#pragma once
// The history's line of one update, built from its outcome: the one place where a record is put together.
#include "history/HistoryRecord.h"
#include "update/UpdateOutcome.h"

class COsImage;

HistoryRecord MakeHistoryRecord(const UpdateOutcome& outcome, const COsImage& image);

// The firmware an instrument ran before its update, as the history and the plan show it: "v1.40", or
// "update firmware v1.20"; empty when it is not known.
std::string VersionBeforeText(const UpdateOutcome& outcome);
