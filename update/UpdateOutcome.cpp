#include "update/UpdateOutcome.h"

const char* ResultName(UpdateResult result)
{
    switch (result) {
    case UpdateResult::Done: return "done";
    case UpdateResult::Failed: return "failed";
    case UpdateResult::Interrupted: return "interrupted";
    case UpdateResult::Skipped: return "skipped";
    case UpdateResult::Refused: return "refused";
    }
    return "failed";
}
