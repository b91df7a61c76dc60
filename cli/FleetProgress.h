#pragma once
// How the command line shows the course of several updates at once, in one of three forms:
// - Terminal: one line per instrument (name, phase, bar, percent) and a total line below, the block redrawn
//   in place at most 10 times a second;
// - Plain (stdout is not a terminal): each text and each 10 % of a phase on a line of its own, tagged with
//   the instrument's name;
// - Json: one object per line for every text and every progress step, each with the instrument's "serial"
//   and "location", then a result per instrument and a summary (written by the caller through Json).
// An instrument is named by its serial number, by its location when it has none of its own.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/ConsoleProgress.h"

class CFleetProgress
{
public:
    using Form = CConsoleProgress::Form;
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRedrawInterval{100};
    // The phases of an update that report progress: erasing and sending.
    static constexpr int kProgressPhases = 2;

    struct Instrument
    {
        std::string name;  // the tag of its lines
        std::string serial;
        std::string location;
    };

    // `total`: the bytes one phase's 100 % stands for, the image's size.
    CFleetProgress(Form form, uint32_t total, std::vector<Instrument> instruments);

    void Message(const std::string& name, const std::string& text, Clock::time_point now = Clock::now());
    void Progress(const std::string& name, int percent, Clock::time_point now = Clock::now());
    // The instrument's course is over; an updated one shows a full bar.
    void Ended(const std::string& name, bool updated, Clock::time_point now = Clock::now());
    // Draws the terminal block if it changed and the last drawing is old enough (called by a timer too).
    void Tick(Clock::time_point now = Clock::now());
    // The last drawing of the block, before the table.
    void Close();
    // One JSON object on its line (Json form only).
    void Json(const nlohmann::json& value);
    // A note for the user beside the course (the Ctrl-C warning), on stderr; the block is drawn anew below.
    void Note(const std::string& text);

    // The terminal block as it would be drawn now (without the cursor movements), each line cut to the
    // terminal's width: a line that wrapped would take two and the redraw would no longer stay in place.
    std::vector<std::string> Lines() const;
    // The terminal's width in columns (taken from stdout's terminal when the block is made).
    void SetColumns(int columns) { m_columns = columns; }
    int Redraws() const { return m_redraws; }

private:
    struct Row
    {
        Instrument who;
        std::string phase;
        Clock::time_point phaseStart{};
        int percent = -1;  // none yet in this phase
        int plainStep = -1;
        int progressPhases = 0;
        bool ended = false;
    };

    Row* Find(const std::string& name);
    int Overall(const Row& row) const;
    std::string RowLine(const std::string& name, const std::string& phase, int percent) const;
    void Draw(Clock::time_point now);
    // The terminal block changed: drawn now if the last drawing is old enough, else by a later Tick.
    void BlockChanged(Clock::time_point now);
    nlohmann::json Tagged(const Row& row, const char* type) const;

    Form m_form;
    uint32_t m_total;
    int m_columns = 0;  // 0: not known, nothing is cut
    std::vector<Row> m_rows;
    size_t m_nameWidth = 5;
    bool m_dirty = false;
    bool m_drawn = false;  // the block is on the screen, so the next drawing moves up over it
    Clock::time_point m_lastDraw{};
    int m_redraws = 0;
};
