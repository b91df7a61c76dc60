#pragma once

// How the image-transfer client tells the update engine that a transfer ended. Not called when the
// transfer broke off on the way (the client has told the user then).
class IITFinish
{
public:
    virtual void ITProtocolFinished(bool success) = 0;

protected:
    ~IITFinish() = default;
};
