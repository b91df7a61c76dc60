#pragma once

// Implemented by the application object of every front end (the window's application, a headless runner,
// a test): the update engine finds it through the toolkit's global application object and tells it when
// an update was verified, so the front end can finish (the window turns its button into "Done" and lets
// the computer sleep again).
class IUpdateCompletion
{
public:
    virtual void OnUpdateCompleted() = 0;

protected:
    ~IUpdateCompletion() = default;
};
