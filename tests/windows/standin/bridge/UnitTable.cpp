#include "tests/windows/standin/bridge/UnitTable.h"

#include "tests/windows/standin/bridge/BridgeLog.h"

namespace standin {

CUnitTable::CUnitTable(std::uint32_t units) : m_units(units) {}

const Instrument* CUnitTable::Find(const std::vector<Instrument>& present, const std::string& path) const
{
    for (const Instrument& instrument : present)
        if (instrument.path == path)
            return &instrument;
    return nullptr;
}

bool CUnitTable::Serves(const std::string& path) const
{
    for (const Unit& unit : m_units)
        if (unit.present && unit.instrument.path == path)
            return true;
    return false;
}

std::uint32_t CUnitTable::UnitFor(const std::string& location) const
{
    const auto count = static_cast<std::uint32_t>(m_units.size());
    for (std::uint32_t i = 0; i < count; ++i)
        if (!location.empty() && m_units[i].location == location)
            return i;
    for (std::uint32_t i = 0; i < count; ++i)
        if (m_units[i].location.empty() && !m_units[i].present)
            return i;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!m_units[i].present)
            return i;
    return count;
}

std::vector<PresenceChange> CUnitTable::Update(const std::vector<Instrument>& present)
{
    std::lock_guard lock(m_mutex);
    std::vector<PresenceChange> changes;
    const auto count = static_cast<std::uint32_t>(m_units.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        Unit& unit = m_units[i];
        if (!unit.present)
            continue;
        const Instrument* now = Find(present, unit.instrument.path);
        if (now && now->interfaceClass == unit.instrument.interfaceClass)
            continue;
        unit.present = false;
        changes.push_back({i, false, unit.instrument});
    }
    for (const Instrument& instrument : present) {
        if (Serves(instrument.path))
            continue;
        const std::uint32_t i = UnitFor(instrument.location);
        // Its place's unit still serves the instrument that was there: it waits until that one is gone.
        if (i < count && m_units[i].present)
            continue;
        if (i == count) {
            if (m_unplaced.insert(instrument.path).second)
                Say("{} ({}): no unit left for it", instrument.path, instrument.location);
            continue;
        }
        m_unplaced.erase(instrument.path);
        m_units[i] = {instrument.location, true, instrument};
        changes.push_back({i, true, instrument});
    }
    return changes;
}

std::string CUnitTable::PathOf(std::uint32_t unit) const
{
    std::lock_guard lock(m_mutex);
    return unit < m_units.size() && m_units[unit].present ? m_units[unit].instrument.path : std::string{};
}

}  // namespace standin
