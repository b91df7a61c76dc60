#pragma once

// How the image-transfer client tells the update engine that a transfer ended, once: with success, or
// without it when the transfer broke off on the way (the client has told the user why).
class IITFinish
{
public:
    virtual void ITProtocolFinished(bool success) = 0;

protected:
    ~IITFinish() = default;
};
