#pragma once

// Implemented by the owner of an update engine in every front end (the window's application, the command
// line's update, a test) and given to the engine: the engine tells it when an update was verified, so the
// front end can finish (the window turns its button into "Done" and lets the computer sleep again).
class IUpdateCompletion
{
public:
    virtual void OnUpdateCompleted() = 0;

protected:
    ~IUpdateCompletion() = default;
};
