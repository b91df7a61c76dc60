#include "cli/ConsoleProgress.h"

#include <algorithm>
#include <cstdio>

#include "cli/JsonLine.h"
#include "platform/Terminal.h"

namespace {

constexpr int kBarWidth = 24;
constexpr double kMiB = 1024.0 * 1024.0;

double Seconds(CConsoleProgress::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

CConsoleProgress::CConsoleProgress(Form form, uint32_t total) : m_form(form), m_total(total) {}

CConsoleProgress::Form CConsoleProgress::FormFor(bool json)
{
    if (json)
        return Form::Json;
    return platform::IsTerminal(platform::StandardStream::Output) ? Form::Terminal : Form::Plain;
}

void CConsoleProgress::Message(const std::string& text)
{
    m_phase = text;
    m_phaseStart = Clock::now();
    m_lastPercent = -1;
    m_lastPlainStep = -1;
    Say("message", text);
}

void CConsoleProgress::Status(const std::string& text)
{
    Say("status", text);
}

void CConsoleProgress::Say(const char* type, const std::string& text)
{
    if (m_form == Form::Json) {
        PrintJsonLine({{"type", type}, {"text", text}});
        return;
    }
    EndLine();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void CConsoleProgress::Progress(int percent, Clock::time_point now)
{
    // Line needs this range: a percentage outside it would give one part of the bar a negative
    // length.
    percent = std::clamp(percent, 0, 100);
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    // Multiplied in 64 bits, since a total above about 41 MiB times 100 would overflow 32 bits.
    const uint64_t bytes = uint64_t(m_total) * unsigned(percent) / 100;
    switch (m_form) {
    case Form::Json: {
        const double elapsed = Seconds(now - m_phaseStart);
        nlohmann::json step = {{"type", "progress"},
                               {"phase", m_phase},
                               {"percent", percent},
                               {"bytes", bytes},
                               {"total", m_total}};
        step["rate"] = elapsed > 0 ? double(bytes) / elapsed : 0.0;
        PrintJsonLine(step);
        break;
    }
    case Form::Plain:
        // Prints when the tens digit changes: 10 to 19 give one line, and a jump from 8 to 23
        // prints 23%.
        if (percent / 10 != m_lastPlainStep) {
            m_lastPlainStep = percent / 10;
            std::printf("%s %d%%\n", m_phase.c_str(), percent);
            std::fflush(stdout);
        }
        break;
    case Form::Terminal:
        // The last step of a phase is always drawn; the others at most every kRedrawInterval.
        if (percent == 100 || m_lastDraw == Clock::time_point{} || now - m_lastDraw >= kRedrawInterval)
            Draw(percent, now);
        break;
    }
}

void CConsoleProgress::Draw(int percent, Clock::time_point now)
{
    const std::string line = Line(percent, now);
    // Returns to the line's start and erases what a longer earlier text left behind. Without a
    // newline, only the flush makes it show.
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    m_lineOpen = true;
    m_lastDraw = now;
    ++m_redraws;
}

std::string CConsoleProgress::Line(int percent, Clock::time_point now) const
{
    // Rounds down, so 50% fills 12 of 24 places and 99% fills 23; only 100% shows a full bar.
    const int filled = percent * kBarWidth / 100;
    const std::string bar = std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '-');
    const double bytes = double(m_total) * percent / 100.0;
    const double elapsed = Seconds(now - m_phaseStart);
    const double rate = elapsed > 0 ? bytes / elapsed : 0;
    char text[256];
    int n = std::snprintf(text, sizeof text, "%s [%s] %3d%%  %.1f/%.1f MiB", m_phase.c_str(), bar.c_str(),
                          percent, bytes / kMiB, m_total / kMiB);
    // snprintf returns the length it wanted, so an n past the buffer means the text was cut and
    // nothing may be appended. A rate above 0 also keeps the division below valid.
    if (rate > 0 && n > 0 && size_t(n) < sizeof text) {
        // With 12 MiB at 25% after 2 s, the rate is 1.5 MiB/s and the remaining 9 MiB take 6 s.
        const double left = (double(m_total) - bytes) / rate;
        std::snprintf(text + n, sizeof text - size_t(n), "  %.1f MiB/s  %.0f s left", rate / kMiB, left);
    }
    return text;
}

void CConsoleProgress::EndLine()
{
    if (!m_lineOpen)
        return;
    std::printf("\n");
    m_lineOpen = false;
}

void CConsoleProgress::Result(const nlohmann::json& result)
{
    if (m_form == Form::Json) {
        PrintJsonLine(result);
        return;
    }
    // The text forms print nothing of the result here; they only finish an open bar.
    EndLine();
    std::fflush(stdout);
}

void CConsoleProgress::Note(const std::string& text)
{
    if (m_form != Form::Json)
        EndLine();
    // Flushed before writing to stderr, so that the two streams keep their order on a shared
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
}
