#pragma once
// The instrument's own display as the tool drives it through UI: a record of everything it was asked to
// show, kept for tests and the log.
#include "sim/InstrumentConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct DisplayText
{
    int element = 0;
    std::string text;
};

struct DisplayProgress
{
    int element = 0;
    int option1 = 0;
    int value = 0;
};

class CDisplay
{
public:
    // The tool took the display (UI begin) or handed it back (UI end).
    void Take()
    {
        m_held = true;
        ++m_begins;
    }
    void Release()
    {
        m_held = false;
        ++m_ends;
    }
    bool IsHeld() const { return m_held; }
    int Begins() const { return m_begins; }
    int Ends() const { return m_ends; }

    // The record keeps the newest kMaxRecords of each kind (a whole update shows a few hundred).
    static constexpr std::size_t kMaxRecords = 4096;
    void ShowText(int element, std::string text) { Keep(m_texts, {element, std::move(text)}); }
    void ShowProgress(int element, int option1, int value) { Keep(m_progress, {element, option1, value}); }

    const std::vector<DisplayText>& Texts() const { return m_texts; }
    const std::vector<DisplayProgress>& Progress() const { return m_progress; }
    std::vector<std::string> TextsOnly() const
    {
        std::vector<std::string> out;
        for (const auto& t : m_texts)
            out.push_back(t.text);
        return out;
    }
    std::vector<int> ProgressValues() const
    {
        std::vector<int> out;
        for (const auto& p : m_progress)
            out.push_back(p.value);
        return out;
    }

    // A reboot resets what the display shows, not the record.
    void Reset() { m_held = false; }

private:
    // At the limit the older half goes at once, so a flood costs no more per record than a normal run.
    template <typename Record>
    static void Keep(std::vector<Record>& records, Record record)
    {
        if (records.size() >= kMaxRecords)
            records.erase(records.begin(), records.begin() + kMaxRecords / 2);
        records.push_back(std::move(record));
    }

    bool m_held = false;
    int m_begins = 0;
    int m_ends = 0;
    std::vector<DisplayText> m_texts;
    std::vector<DisplayProgress> m_progress;
};

}  // namespace sim
