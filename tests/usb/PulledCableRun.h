#pragma once
// What a run of a pulled-cable phase (tests/usb/PulledCable.h) has on either bus: the factory, port and
// engine as the window builds them, the window's reports, and an event loop that runs a pending scan at once.
// Each bus's run adds the bus, the image, whether the cable went (Pulled) and whether the bus is ready.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "port/PortUSB.h"
#include "tests/support/EventLoop.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/TestApp.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

namespace test {

class CPulledCableRunBase
{
public:
    virtual ~CPulledCableRunBase() = default;

    // Looks at the bus and runs a scan at once whenever a device change has started its timer (removals
    // and arrivals), until done.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        return test::PumpUntil(
            [&] {
                Sync();
                if (factory->GetManager()->IsRunning()) {
                    factory->GetManager()->Stop();
                    factory->GetManager()->Notify();
                }
                return done();
            },
            limit);
    }

    bool Has(const std::string& call) const
    {
        return std::find(progress.calls.begin(), progress.calls.end(), call) != progress.calls.end();
    }

    // The application object is in place before the USB layer's threads start: they post to it.
    test::CInstalledApp installed;
    wxEvtHandler owner;
    test::RecordingProgress progress;
    std::unique_ptr<Ondel::USB::CFactory> factory;
    std::unique_ptr<Ondel::Port::CPortUSB> port;
    std::unique_ptr<CUpdateEngine> engine;

protected:
    // Once the bus is there: the factory, the port and the engine, which is given the image.
    void StartFront(std::span<const unsigned char> image)
    {
        factory = std::make_unique<Ondel::USB::CFactory>(&owner, -1);
        factory->GetManager()->SetTimings(0, 5000);
        port = std::make_unique<Ondel::Port::CPortUSB>(factory.get(), Ondel::USB::DeviceFilter(32, 0), &owner,
                                                       false);
        engine = std::make_unique<CUpdateEngine>(&progress, port.get(), &installed.App());
        EXPECT_TRUE(engine->ValidateImage(image.data(), std::uint32_t(image.size())));
    }
    // Before the bus goes.
    void StopFront()
    {
        engine.reset();
        port.reset();
        factory.reset();
    }
    // Called on every turn of the event loop in PumpUntil.
    virtual void Sync() {}
};

}  // namespace test
