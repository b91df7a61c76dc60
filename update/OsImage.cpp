#include "update/OsImage.h"

#include <algorithm>

#include "log/Log.h"
#include "platform/RegularFile.h"
#include "platform/Sha256.h"
#include "resources/Embedded.h"
#include "update/IProgress.h"
#include "update/ImageRegionTable.h"

namespace {

constexpr const char* kTableError = "ERROR: Resource CAB-file does not validate.";
// The image check's message for a region table that does not validate, word for word (ValidateOsImage).
constexpr const char* kTableMessage = "ERROR: Resource CAB-file does note validate.";

// Writes down what the image check tells the window.
class CCheckReport : public IProgress
{
public:
    void ShowProgress(int) override {}
    void ShowMessage(const wxString& text) override { Add(false, text); }
    void ShowStatus(const wxString& text) override { Add(true, text); }
    void ShowOsInfo(const wxString& text) override { osInfo = text.utf8_string(); }
    void EnableUpdate(bool) override {}

    // Keeps every line in order, and the first status line separately, because Check takes that
    // one as the error text when validation fails.
    void Add(bool status, const wxString& text)
    {
        texts.emplace_back(status, text.utf8_string());
        if (status)
            firstStatus = firstStatus.empty() ? texts.back().second : firstStatus;
    }

    std::vector<std::pair<bool, std::string>> texts;
    std::string firstStatus;
    std::string osInfo;
};

}  // namespace

std::optional<uint32_t> DeclaredImageSize(const uint8_t* data, uint32_t size)
{
    ImageRegionTable regions;
    regions.Parse(data, size);
    if (!regions.IsValid())
        return std::nullopt;
    // Takes the largest end, since the regions need not lie in table order: 0x100 + 0x50 and 0x20
    // + 0x10 give 0x150.
    uint64_t end = 0;
    for (unsigned i = 0; i < ImageRegionTable::kRegionCount; ++i)
        if (regions.IsInUse(i))
            end = std::max<uint64_t>(end, uint64_t(regions.GetStart(i)) + regions.GetLength(i));
    if (end > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(end);
}

bool COsImage::Load(const std::string& path)
{
    if (path.empty()) {
        const auto embedded = resources::OsImage();
        return Borrow(embedded.data(), static_cast<uint32_t>(embedded.size()), "embedded");
    }
    m_source = path;
    if (!ReadFile(path)) {
        vlog::Warn("image {}: {}", path, m_error);
        return false;
    }
    m_data = m_snapshot.data();
    m_size = static_cast<uint32_t>(m_snapshot.size());
    return Check();
}

bool COsImage::Borrow(const uint8_t* data, uint32_t size, const std::string& source)
{
    m_snapshot.clear();
    m_data = data;
    m_size = size;
    m_source = source;
    return Check();
}

// The size the file must have, from its region table and its size alone, before the rest is read: a
// truncated file fails the table's check, and a longer one carries bytes nothing would look at (a 2 GiB
// file is refused without being read). None, with the check's texts kept, when the file is refused.
std::optional<uint64_t> COsImage::SizeFromHead(std::string_view head, uint64_t size)
{
    if (size < ImageRegionTable::kSize)
        return size;  // the check of the whole (tiny) file says what is wrong with it
    const auto* data = reinterpret_cast<const uint8_t*>(head.data());
    const std::optional<uint32_t> declared =
        size > UINT32_MAX ? std::nullopt : DeclaredImageSize(data, static_cast<uint32_t>(size));
    if (declared && *declared == size)
        return size;
    m_error = kTableError;
    m_said = {{Said::Line::Status, kTableError}};
    if (!declared)
        m_said.push_back({Said::Line::Message, kTableMessage});
    return std::nullopt;
}

// The whole file, read once: what is sent and what is recorded never change with the file.
bool COsImage::ReadFile(const std::string& path)
{
    // A link the user names is followed; a FIFO given by mistake is refused, never waited on.
    std::string bytes;
    std::string error;
    platform::ReadLimits limits = platform::NamedFileLimits(UINT64_MAX);
    limits.headSize = ImageRegionTable::kSize;
    limits.checkHead = [this](std::string_view head, uint64_t size) { return SizeFromHead(head, size); };
    switch (platform::ReadRegularFile(path, bytes, error, limits)) {
    case platform::ReadResult::Read: break;
    case platform::ReadResult::Refused: return false;
    case platform::ReadResult::TooLarge:
        m_error = "ERROR: " + path + ": the file is too large for an OS image";
        return false;
    case platform::ReadResult::Missing:
    case platform::ReadResult::Failed: m_error = "ERROR: " + error; return false;
    }
    if (bytes.empty()) {
        m_error = "ERROR: " + path + ": the file is empty";
        return false;
    }
    m_snapshot.assign(bytes.begin(), bytes.end());
    return true;
}

bool COsImage::Check()
{
    CCheckReport report;
    const std::optional<ImageVersion> version = ValidateOsImage(m_data, m_size, &report);
    m_said.clear();
    for (const auto& [status, text] : report.texts)
        m_said.push_back({status ? Said::Line::Status : Said::Line::Message, text});
    // The version line goes last, wherever it came among the check's calls, and only the latest
    // one is kept.
    if (!report.osInfo.empty())
        m_said.push_back({Said::Line::OsInfo, report.osInfo});
    m_valid = version.has_value();
    if (!m_valid) {
        m_error = report.firstStatus;
        vlog::Warn("image {}: {}", m_source, m_error);
        return false;
    }
    m_version = *version;
    vlog::Info("image {}: {} bytes, version {} build {}", m_source, m_size, m_version.version,
               m_version.build);
    return true;
}

const std::string& COsImage::Sha256() const
{
    if (m_sha256.empty() && m_data)
        m_sha256 = Sha256Hex(m_data, m_size);
    return m_sha256;
}

void COsImage::Report(IProgress* progress) const
{
    // An engine may have no progress display and passes its null pointer on, so null simply shows
    // nothing.
    if (progress == nullptr)
        return;
    for (const Said& said : m_said) {
        const wxString text = wxString::FromUTF8(said.text);
        switch (said.line) {
        case Said::Line::Status: progress->ShowStatus(text); break;
        case Said::Line::Message: progress->ShowMessage(text); break;
        case Said::Line::OsInfo: progress->ShowOsInfo(text); break;
        }
    }
}
