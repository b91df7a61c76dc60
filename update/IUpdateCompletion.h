#pragma once

// Implemented by the owner of an update engine in every front end (the window's application, the command
// line's update, a member of a fleet update, a test) and given to the engine: the engine tells it when an
// update ends, so the front end can finish: verified (the window turns its button into "Done" and lets the
// computer sleep again), or failed, after the engine has shown why (the window lets the computer sleep
// again; nothing can follow in that run).
class IUpdateCompletion
{
public:
    virtual void OnUpdateCompleted() = 0;
    virtual void OnUpdateFailed() = 0;

protected:
    ~IUpdateCompletion() = default;
};
