#pragma once
#include "update/UpdateOutcome.h"

// Implemented by the owner of an update engine (an update session, the window's application, a test) and
// given to the engine. The engine reports every end of an update exactly once through OnUpdateEnded, with
// its outcome: done (the instrument runs the image's version), failed (with the text the user was shown),
// whatever state it ended in; a failure before any update began comes through OnReadFailed instead. By
// default that is passed on to OnUpdateCompleted or OnUpdateFailed: the window turns its button into "Done",
// or leaves it as it is.
class IUpdateCompletion
{
public:
    virtual void OnUpdateCompleted() = 0;
    virtual void OnUpdateFailed() = 0;

    virtual void OnUpdateEnded(const UpdateOutcome& outcome)
    {
        if (outcome.result == UpdateResult::Done)
            OnUpdateCompleted();
        else
            OnUpdateFailed();
    }
    // After an update failed, the instrument left the bus: the user now reads the lost contact (`lost`).
    virtual void OnInstrumentLeft(const UpdateOutcome& lost) { static_cast<void>(lost); }
    // Before any update began, the instrument's versions could not be read (a query unanswered, an error):
    // the engine is failed for good. No update ended, so the window hears nothing of it.
    virtual void OnReadFailed(const UpdateOutcome& failure) { static_cast<void>(failure); }

protected:
    ~IUpdateCompletion() = default;
};
