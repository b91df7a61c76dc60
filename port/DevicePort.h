#pragma once

namespace Tavik::Port {
class CPortBase;
}
namespace Ondel::USB {
class CDeviceDescription;
}

namespace Ondel::Port {

// What the update engine needs of the port its instrument is on, and nothing more, so that the engine runs
// over the USB port in the tool and over an in-process port in tests:
//
// - GetFramePort: the port's frame layer (Tavik::Port::CPortBase). The engine registers itself and its
//   transfer client there, unregisters them, sends through it (CProtocolBase::Send) and sizes its request
//   buffer with its GetMaxFrameSize (the largest frame the current device takes).
// - IsOpen: a device is connected and open, so requests can be sent.
// - GetDescription: the description of the connected device (its version, build and product text are
//   used), or null when there is none. The port keeps it valid until its device changes.
// - GetLastDescription: the last opened device's description, still there after the device went.
//
// The USB port implements it beside its frame layer:
//     class CPortUSB : public Ondel::CEventHandlerEx, public Tavik::Port::CPortUSBBase,
//                      public Ondel::Port::IDevicePort
//     {
//         Tavik::Port::CPortBase* GetFramePort() override { return this; }
//         bool IsOpen() const override;                                  // stream present and open
//         const Ondel::USB::CDeviceDescription* GetDescription() const override;
//         ...
//     };
// where GetDescription gives the stream's description, null while the stream waits for a device, and the
// static empty description when there is no stream. All calls come on the GUI thread.
class IDevicePort
{
public:
    virtual Tavik::Port::CPortBase* GetFramePort() = 0;
    virtual bool IsOpen() const = 0;
    virtual const Ondel::USB::CDeviceDescription* GetDescription() const = 0;
    // The description of the last device the port opened, kept after that device went (when
    // GetDescription has none any more), so that a lost instrument can still be named; null when the port
    // never opened one or cannot tell.
    virtual const Ondel::USB::CDeviceDescription* GetLastDescription() const { return nullptr; }

protected:
    ~IDevicePort() = default;
};

}  // namespace Ondel::Port
