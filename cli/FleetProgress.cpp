#include "cli/FleetProgress.h"

#include <algorithm>
#include <cstdio>

#include "cli/JsonLine.h"
#include "cli/Printable.h"
#include "platform/Terminal.h"

namespace {

constexpr int kBarWidth = 24;
// Without the name a row takes 68 columns: 2 spaces, 34 for the phase, 1 space, 26 for the bar
// with its brackets and 5 for the percentage.
constexpr size_t kPhaseWidth = 34;

// Rounds down, so the last cell fills only at 100: 50 gives 12 cells, 99 gives 23.
std::string Bar(int percent)
{
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '-') + "]";
}

// The width must be at least 3, or the subtraction wraps; callers pass 5 or more. At width 34 a
// text of 40 keeps 31 characters and gets "...".
std::string Fit(const std::string& text, size_t width)
{
    if (text.size() <= width)
        return text + std::string(width - text.size(), ' ');
    return text.substr(0, width - 3) + "...";
}

// At most `columns` characters (counted as UTF-8 code points, each one column wide).
std::string CutTo(const std::string& line, int columns)
{
    // The cut falls just before the first byte of a character, so none is split: "abcd" at 3
    // columns gives "abc".
    int seen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;  // inside a character
        if (seen++ == columns)
            return line.substr(0, i);
    }
    return line;
}

}  // namespace

CFleetProgress::CFleetProgress(Form form, uint32_t total, std::vector<Instrument> instruments)
    : m_form(form), m_total(total), m_columns(form == Form::Terminal ? platform::TerminalColumns() : 0)
{
    for (Instrument& who : instruments) {
        m_nameWidth = std::max(m_nameWidth, who.name.size());
        Row row;
        row.who = std::move(who);
        m_rows.push_back(std::move(row));
    }
}

// The pointer stays valid because m_rows grows only in the constructor. Callers drop updates for a
// name that has no row.
CFleetProgress::Row* CFleetProgress::Find(const std::string& name)
{
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.who.name == name; });
    return it == m_rows.end() ? nullptr : &*it;
}

nlohmann::json CFleetProgress::Tagged(const Row& row, const char* type) const
{
    return {{"type", type}, {"serial", row.who.serial}, {"location", row.who.location}};
}

void CFleetProgress::Message(const std::string& name, const std::string& text, Clock::time_point now)
{
    Row* row = Find(name);
    if (!row)
        return;
    row->phase = text;
    row->phaseStart = now;
    row->percent = -1;
    row->plainStep = -1;
    switch (m_form) {
    case Form::Terminal: BlockChanged(now); break;
    case Form::Json: {
        nlohmann::json line = Tagged(*row, "message");
        line["text"] = text;
        PrintJsonLine(line);
        break;
    }
    case Form::Plain:
        std::printf("%s: %s\n", Printable(name).c_str(), Printable(text).c_str());
        std::fflush(stdout);
        break;
    }
}

void CFleetProgress::Progress(const std::string& name, int percent, Clock::time_point now)
{
    Row* row = Find(name);
    if (!row)
        return;
    percent = std::clamp(percent, 0, 100);
    if (percent == row->percent)
        return;
    if (row->percent < 0)
        ++row->progressPhases;
    row->percent = percent;
    switch (m_form) {
    case Form::Terminal: BlockChanged(now); break;
    case Form::Json: {
        const uint64_t bytes = uint64_t(m_total) * unsigned(percent) / 100;
        const double elapsed = std::chrono::duration<double>(now - row->phaseStart).count();
        nlohmann::json line = Tagged(*row, "progress");
        line.update({{"phase", row->phase}, {"percent", percent}, {"bytes", bytes}, {"total", m_total}});
        line["rate"] = elapsed > 0 ? double(bytes) / elapsed : 0.0;
        PrintJsonLine(line);
        break;
    }
    case Form::Plain:
        if (percent / 10 != row->plainStep) {
            row->plainStep = percent / 10;
            std::printf("%s: %s %d%%\n", Printable(name).c_str(), Printable(row->phase).c_str(), percent);
            std::fflush(stdout);
        }
        break;
    }
}

void CFleetProgress::Ended(const std::string& name, bool updated, Clock::time_point now)
{
    if (Row* row = Find(name)) {
        row->ended = true;
        if (updated)
            row->percent = 100;
        BlockChanged(now);
    }
}

void CFleetProgress::BlockChanged(Clock::time_point now)
{
    m_dirty = true;
    Tick(now);
}

// A zero m_lastDraw means nothing was drawn yet, so the first change shows without waiting.
void CFleetProgress::Tick(Clock::time_point now)
{
    if (m_form == Form::Terminal && m_dirty &&
        (m_lastDraw == Clock::time_point{} || now - m_lastDraw >= kRedrawInterval))
        Draw(now);
}

// Ignores the interval, so the final state is shown even right after another drawing.
void CFleetProgress::Close()
{
    if (m_form == Form::Terminal && (m_dirty || !m_drawn))
        Draw(Clock::now());
}

void CFleetProgress::Draw(Clock::time_point now)
{
    const std::vector<std::string> lines = Lines();
    std::string out;
    // Moves up by the block's height, 4 lines for 3 instruments and the total. Each line ends in a
    // newline, which leaves the cursor below the block as the next drawing expects.
    if (m_drawn)
        out = "\x1b[" + std::to_string(lines.size()) + "A";
    for (const std::string& line : lines)
        out += "\r" + line + "\x1b[K\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    m_drawn = true;
    m_dirty = false;
    m_lastDraw = now;
    ++m_redraws;
}

// One instrument's share of its whole course: each progress phase is an equal part; an ended one is whole.
int CFleetProgress::Overall(const Row& row) const
{
    if (row.ended)
        return 100;
    if (row.progressPhases == 0)
        return 0;
    // With two phases, 40 % of the first gives 40 / 2 = 20 and 40 % of the second (100 + 40) / 2 =
    // 70. Further phases count as the last one.
    const int done = std::min(row.progressPhases - 1, kProgressPhases - 1) * 100 + std::max(row.percent, 0);
    return std::min(done / kProgressPhases, 100);
}

std::string CFleetProgress::RowLine(const std::string& name, const std::string& phase, int percent) const
{
    // Five blanks, as wide as " 100%", keep rows without a percentage aligned.
    char tail[16] = "     ";
    if (percent >= 0)
        std::snprintf(tail, sizeof tail, " %3d%%", percent);
    return Fit(name, m_nameWidth) + "  " + Fit(phase, kPhaseWidth) + " " + Bar(std::max(percent, 0)) + tail;
}

std::vector<std::string> CFleetProgress::Lines() const
{
    std::vector<std::string> lines;
    int sum = 0, ended = 0;
    for (const Row& row : m_rows) {
        lines.push_back(RowLine(Printable(row.who.name), Printable(row.phase), row.percent));
        sum += Overall(row);
        ended += row.ended ? 1 : 0;
    }
    // At least 1, so that a block without instruments does not divide by zero. Shares of 100, 70
    // and 20 average to 63.
    const int count = std::max<int>(int(m_rows.size()), 1);
    const std::string summary = std::to_string(ended) + " of " + std::to_string(m_rows.size()) + " ended";
    lines.push_back(RowLine("Total", summary, sum / count));
    // The last column stays free: a line that fills it wraps on some terminals.
    if (m_columns > 1)
        for (std::string& line : lines)
            line = CutTo(line, m_columns - 1);
    return lines;
}

void CFleetProgress::Json(const nlohmann::json& value)
{
    if (m_form == Form::Json)
        PrintJsonLine(value);
}

void CFleetProgress::Note(const std::string& text)
{
    // Pushes out pending output first, so the note cannot overtake it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    if (m_form == Form::Terminal) {
        m_drawn = false;  // the note stands below the block: the next one is drawn below it
        m_dirty = true;
    }
}
