#pragma once
// How the command line shows the course of an update, in one of three forms:
// - Terminal: the course's texts each on a line, and below them one line that redraws (phase, bar, percent,
//   bytes, rate, time left) at most 10 times a second;
// - Plain (stdout is not a terminal): the texts, and one line per 10 % of each phase;
// - Json: one object per line for every text and every progress step, and the result last.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

class CConsoleProgress
{
public:
    enum class Form { Terminal, Plain, Json };
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    // `total`: the bytes one phase's 100 % stands for, the image's size.
    CConsoleProgress(Form form, uint32_t total);

    // The form for stdout as it is: Json when asked for, else Terminal on a terminal.
    static Form FormFor(bool json);

    void Message(const std::string& text);  // a step of the course, or its failure
    void Status(const std::string& text);   // what the window's status line shows
    void Progress(int percent, Clock::time_point now = Clock::now());
    // The last word: one JSON object, or nothing in the other forms (the caller prints the text).
    void Result(const nlohmann::json& result);
    // Notes for the user beside the course (the Ctrl-C warning): on stderr, the redrawn line kept intact.
    void Note(const std::string& text);

    int Redraws() const { return m_redraws; }

private:
    void EndLine();
    // A line of text: a JSON object of that type, or the text on its own line.
    void Say(const char* type, const std::string& text);
    void Draw(int percent, Clock::time_point now);
    std::string Line(int percent, Clock::time_point now) const;

    Form m_form;
    uint32_t m_total;
    std::string m_phase;
    Clock::time_point m_phaseStart = Clock::now();
    int m_lastPercent = -1;
    int m_lastPlainStep = -1;
    Clock::time_point m_lastDraw{};
    bool m_lineOpen = false;  // a redrawn line is on the screen without its newline
    int m_redraws = 0;
};
