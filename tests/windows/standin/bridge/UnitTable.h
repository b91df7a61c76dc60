#pragma once
// Which stand-in unit serves which instrument. A unit is bound to the place an instrument is plugged in (its
// location), so that an instrument that reboots, and leaves the bus meanwhile, comes back on the unit it
// left. A new place takes the first unit never bound, else the first unit whose instrument is away.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standin {

// An instrument of the process's USB driver, as its device registry lists it.
struct Instrument
{
    std::string path;
    std::string interfaceClass;
    std::string location;
};

// What the driver is to be told: the unit's instrument left, or one arrived (under its interface class).
struct PresenceChange
{
    std::uint32_t unit = 0;
    bool present = false;
    Instrument instrument;
};

class CUnitTable
{
public:
    explicit CUnitTable(std::uint32_t units);

    // Takes the instruments present now and gives the changes to tell, departures first. An instrument
    // whose path or class changed has left and arrived again.
    std::vector<PresenceChange> Update(const std::vector<Instrument>& present);
    // The path of the instrument present on the unit; empty when none is.
    std::string PathOf(std::uint32_t unit) const;
    std::uint32_t Units() const { return static_cast<std::uint32_t>(m_units.size()); }

private:
    struct Unit
    {
        std::string location;  // bound to this place; empty when never bound
        bool present = false;
        Instrument instrument;  // while present
    };

    const Instrument* Find(const std::vector<Instrument>& present, const std::string& path) const;
    bool Serves(const std::string& path) const;
    // The unit for a new instrument at `location` (its place's unit, present or not); Units() when none
    // is left.
    std::uint32_t UnitFor(const std::string& location) const;

    mutable std::mutex m_mutex;
    std::vector<Unit> m_units;
    std::set<std::string> m_unplaced;  // instruments told to have no unit, so that it is told once
};

}  // namespace standin
